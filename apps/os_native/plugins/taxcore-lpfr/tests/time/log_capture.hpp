// The time tests name the logger they capture.
#pragma once

#include "../support/log_capture.hpp"
