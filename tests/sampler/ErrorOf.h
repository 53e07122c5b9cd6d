// SPDX-License-Identifier: MIT
#pragma once

#include "Exception.h"

#include <string>

// Runs call and returns the text of the Exception it raises ("" when it raises none), so that a
// test states the exact text it expects in one comparison.
template <class Call> std::string errorOf(Call call) {
    try {
        call();
    } catch (const Exception &error) {
        return error.what();
    }
    return "";
}
