// The build option TESSERA_SH_EXTRAS (default on): arithmetic expansion,
// `command`, aliases, pipefail and $LINENO. Off, the shell has none of them.
#pragma once

#ifndef TESSERA_SH_EXTRAS
#define TESSERA_SH_EXTRAS 1
#endif
inline constexpr bool sh_extras = TESSERA_SH_EXTRAS;
