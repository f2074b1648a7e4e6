// WinSCard through its ANSI entry points. DWORD and LONG are 32 bits wide here, and the failure codes
// come back as negative LONG values; to_code narrows them as on the other platforms.
#include <windows.h>
#include <winscard.h>

namespace lpfr::pcsc::binding {
inline constexpr auto list_readers = SCardListReadersA;
inline constexpr auto get_status_change = SCardGetStatusChangeA;
inline constexpr auto connect = SCardConnectA;
using ReaderState = SCARD_READERSTATEA;
}  // namespace lpfr::pcsc::binding

#include "smartcard/pcsc_binding.hpp"
