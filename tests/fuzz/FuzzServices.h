// SPDX-License-Identifier: MIT
#pragma once

// The first platform's services for fuzzing, under its performance-data source and the
// sampler's core (sampler_windows). Every answer comes from the fuzz input, read at the moment
// the sampler asks, so the driver's operations and the platform's answers interleave in one
// byte stream.
//
// A performance-data query reads one answer record (a query that finds the input used up
// answers 21, device not ready):
//     kAnswerBlock    u16 length, then that many bytes: the block. A block larger than the
//                     buffer offered answers ERROR_MORE_DATA and is offered again by the next
//                     query, as a source whose data has not changed would. With
//                     kAnswerLiedSize added, a u32 follows the block: the size reported as
//                     written, whatever was.
//     kAnswerMoreData ERROR_MORE_DATA without data (after 256 KiB of buffer: 21 instead, so an
//                     input cannot make the buffer grow without end).
//     kAnswerCode     u8 answer, u16 size reported; nothing is written (answer 0 makes the
//                     sampler read what the buffer held before).
//     kAnswerThrow    the query raises Exception, as a platform that cannot read its source.
// The kind is the record's first byte modulo 4 (bit 2 is kAnswerLiedSize).
//
// A legacy key open reads one byte: 0 opens the key, anything else is the error answered. A
// legacy value read reads one byte: odd fails, even is followed by the u32 percent.
//
// The platform checks what the sampler owes it: the value names and sizes of the calls, and
// that every legacy key is closed once and only after it was opened. A breach aborts.

#include "FuzzInput.h"
#include "PerfDataSource.h"

#include <cstdint>

namespace fuzzplatform {

constexpr uint8_t kAnswerBlock = 0;
constexpr uint8_t kAnswerMoreData = 1;
constexpr uint8_t kAnswerCode = 2;
constexpr uint8_t kAnswerThrow = 3;
constexpr uint8_t kAnswerLiedSize = 4;

// Answers from input from now on (input must outlive the run); the version query reports
// platformId, or fails.
void begin(FuzzInput &input, uint32_t platformId, bool versionFails);

// The block walk over these services.
PerfDataSource &performanceData();

// Legacy keys open at the moment.
int openKeys();

} // namespace fuzzplatform
