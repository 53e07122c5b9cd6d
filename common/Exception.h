// SPDX-License-Identifier: MIT
#pragma once

#include <stdexcept>
#include <string>

// The program's base error: an exception that carries only its message text (UTF-8).
// Every unit raises it or a class derived from it; only the window's error guard catches.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string &message) : std::runtime_error(message) {}
};
