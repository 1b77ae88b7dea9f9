#pragma once
// Everything an application uses, in one include: the one-call watcher (varnel::watch), the
// blocking entry point (varnel::run) with its configuration, the errors, filters made from
// callables, the event model and the one-line renderings (varnel_text::debug_string,
// display_string). The coroutine API (varnel/varnel.hpp) and the runtime are left out.
#include "varnel/config.hpp"
#include "varnel/error.hpp"
#include "varnel/filter/fn_filterer.hpp"
#include "varnel/run.hpp"
#include "varnel/watch.hpp"
#include "varnel_events/event.hpp"
#include "varnel_text/debug.hpp"
