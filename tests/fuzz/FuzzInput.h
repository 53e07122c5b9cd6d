// SPDX-License-Identifier: MIT
#pragma once

// A cursor over one fuzz input, read front to back. Numbers are little-endian; a read past the
// end yields what is left (zeros for the missing bytes of a number), so every input is usable.

#include <cstddef>
#include <cstdint>
#include <span>

class FuzzInput {
public:
    FuzzInput() = default;
    FuzzInput(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    bool empty() const { return m_position >= m_size; }
    size_t left() const { return m_size - m_position; }

    uint8_t byte() { return empty() ? 0 : m_data[m_position++]; }

    uint16_t u16() { return static_cast<uint16_t>(number(2)); }
    uint32_t u32() { return static_cast<uint32_t>(number(4)); }

    // Up to count bytes.
    std::span<const uint8_t> bytes(size_t count) {
        const size_t taken = count < left() ? count : left();
        const std::span<const uint8_t> part(m_data + m_position, taken);
        m_position += taken;
        return part;
    }

private:
    uint64_t number(int width) {
        uint64_t value = 0;
        for (int k = 0; k < width; ++k) {
            value |= uint64_t{byte()} << (8 * k);
        }
        return value;
    }

    const uint8_t *m_data = nullptr;
    size_t m_size = 0;
    size_t m_position = 0;
};
