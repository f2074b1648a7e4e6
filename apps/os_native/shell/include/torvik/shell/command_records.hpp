// The argument records of the application's own commands, under the shell's names. The records, their
// strict readers and their positional forms live with the fiscal processor's other records
// (models/shell_records.hpp); this header only names them here.
#pragma once

#include "models/shell_records.hpp"

namespace torvik::shell {

using lpfr::DumpTsplRequest;
using lpfr::PrintTsplRequest;
using lpfr::SdcRequestArgs;
using lpfr::WriteFileBytesRequest;

}  // namespace torvik::shell
