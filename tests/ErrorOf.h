// SPDX-License-Identifier: MIT
#pragma once

// What every unit's tests share: the text of the error a call raises.

#include "Exception.h"

#include <string>

// Runs call and returns the text of the Error it raises ("" when it raises none), so that a test
// states the exact text it expects in one comparison. A test of a unit whose errors have a class
// of their own names it (errorOf<EComPort>), so that an error of the wrong class escapes the
// test and fails it.
template <class Error = Exception, class Call> std::string errorOf(Call call) {
    try {
        call();
    } catch (const Error &error) {
        return error.what();
    }
    return "";
}
