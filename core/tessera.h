// The chief header for applets: the message routines, checked wrappers,
// helpers, the option parser, the usage routine and the core's types.
// Core files include only the headers they use.
#pragma once
#include "core/applets.h"
#include "core/directory.h"
#include "core/growable.h"
#include "core/io.h"
#include "core/keys.h"
#include "core/messages.h"
#include "core/numbers.h"
#include "core/options.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/regexp.h"
#include "core/signals.h"
#include "core/streams.h"
#include "core/strings.h"
#include "core/text.h"
#include "core/users.h"
#include "core/view.h"
#include "core/walk.h"
#include "core/xfuncs.h"
