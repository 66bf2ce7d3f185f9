// Bytes of hand-made headers and directories, in one byte order: for the
// layouts and malformed values that no tool writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "core/iebytes.h"

namespace testsupport {

struct ByteBuilder {
    bool le = true;  // little-endian numbers
    std::vector<uint8_t> b;

    ByteBuilder() = default;
    explicit ByteBuilder(bool littleEndian) : le(littleEndian) {}

    size_t size() const { return b.size(); }

    ByteBuilder& u8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    ByteBuilder& u16(uint16_t v) {
        uint8_t x[2];
        le ? ie::StoreLE16(x, v) : ie::StoreBE16(x, v);
        b.insert(b.end(), x, x + 2);
        return *this;
    }
    ByteBuilder& u32(uint32_t v) {
        uint8_t x[4];
        le ? ie::StoreLE32(x, v) : ie::StoreBE32(x, v);
        b.insert(b.end(), x, x + 4);
        return *this;
    }
    ByteBuilder& raw(std::string_view s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    ByteBuilder& raw(const std::vector<uint8_t>& bytes) {
        b.insert(b.end(), bytes.begin(), bytes.end());
        return *this;
    }
    ByteBuilder& raw(std::initializer_list<uint8_t> bytes) {
        b.insert(b.end(), bytes.begin(), bytes.end());
        return *this;
    }
    ByteBuilder& zeros(size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }

    // Numbers written over bytes already there (sizes and links known late);
    // at() raises when they would reach past the end.
    void put16(size_t at, uint16_t v) {
        (void)b.at(at + 1);
        le ? ie::StoreLE16(&b[at], v) : ie::StoreBE16(&b[at], v);
    }
    void put32(size_t at, uint32_t v) {
        (void)b.at(at + 3);
        le ? ie::StoreLE32(&b[at], v) : ie::StoreBE32(&b[at], v);
    }
};

}  // namespace testsupport
