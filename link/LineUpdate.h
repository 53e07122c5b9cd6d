#pragma once

#include "BCPort.h"

// One indicator message: "/", the line digit, then the value in decimal, as three writes in
// that order. Every value byte is a digit, so every "/" on the line starts a message. A write
// that fails ends the message there; the next one starts with its own "/".
// Raises Exception for a line outside 1..3 or a negative value, before anything is sent.
void LineUpdate(TBComPort &port, int line, int value);
