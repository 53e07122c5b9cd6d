#pragma once

#include <string_view>
#include <vector>

// Reads the whole file at path in one pass (open, read to the end, close) into buffer, which
// only ever grows, so a caller that keeps its buffer reads without allocating. The text stays
// valid until the next read into the same buffer. Raises Exception naming the file and the
// system's reason when it cannot be read.
std::string_view readWholeFile(const char *path, std::vector<char> &buffer);
