// SPDX-License-Identifier: MIT
#pragma once

// A screen reader started after Kvelta must find it without a restart. Call once, before the
// first widget is made: the platform's accessibility bridge is looked at as it comes up.
void followScreenReaders();
