// The chief header for applets: messages, wrappers, helpers, options and
// the usage routine.
#pragma once
#include "core/applets.h"
#include "core/helpers.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/xfuncs.h"
