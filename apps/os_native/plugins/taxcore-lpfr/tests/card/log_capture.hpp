// The card tests capture "lpfr::card" through the shared capture.
#pragma once

#include "../support/log_capture.hpp"
