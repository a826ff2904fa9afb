// FILM_REQUIRE: an always-on precondition check for the film engine (assert() vanishes under
// NDEBUG). Used only where no user input can reach: a violation is a programming error, so the
// process stops with the message on standard error.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FILM_REQUIRE(condition, message)                                                               \
    do {                                                                                               \
        if (!(condition)) {                                                                            \
            std::fprintf(stderr, "%s:%d: precondition failed: %s\n", __FILE__, __LINE__, (message));  \
            std::abort();                                                                              \
        }                                                                                              \
    } while (0)
