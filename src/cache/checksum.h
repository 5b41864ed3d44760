/*
 * Digests a byte range that lies wholly in memory. Input of 32 bytes or more first runs through
 * four separate lanes, which are then folded into one word; the rest is taken in steps of eight,
 * four and one byte, and a last mixing spreads the bits. All arithmetic is unsigned and wraps
 * modulo 2^64.
 */
#pragma once

// The checksum of the table files: XXH64, the 64-bit xxHash, with seed 0.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kpk::cache {

namespace xxh64 {

inline constexpr std::uint64_t prime1 = 0x9E3779B185EBCA87;
inline constexpr std::uint64_t prime2 = 0xC2B2AE3D27D4EB4F;
inline constexpr std::uint64_t prime3 = 0x165667B19E3779F9;
inline constexpr std::uint64_t prime4 = 0x85EBCA77C2B2AE63;
inline constexpr std::uint64_t prime5 = 0x27D4EB2F165667C5;

// r must stay within 1 to 63: with 0 the right shift would be by 64, which is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
constexpr std::uint64_t round(std::uint64_t acc, std::uint64_t input) {
    return rotl(acc + input * prime2, 31) * prime1;
}
constexpr std::uint64_t merge(std::uint64_t acc, std::uint64_t lane) {
    return (acc ^ round(0, lane)) * prime1 + prime4;
}

// Little-endian reads, whatever the machine.
inline std::uint64_t read64(const unsigned char* p) {
    std::uint64_t x = 0;
    // From the highest byte down, so that p[0] ends in the lowest eight bits.
    for (int i = 7; i >= 0; --i)
        x = x << 8 | p[i];
    return x;
}
inline std::uint64_t read32(const unsigned char* p) {
    return std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16 | std::uint64_t{p[3]} << 24;
}

}  // namespace xxh64

inline std::uint64_t checksum(const void* data, std::size_t size) {
    using namespace xxh64;
    const auto* p = static_cast<const unsigned char*>(data);
    const unsigned char* const end = p + size;
    std::uint64_t h = prime5;
    if (size >= 32) {
        std::uint64_t v1 = prime1 + prime2, v2 = prime2, v3 = 0, v4 = 0 - prime1;
        for (; end - p >= 32; p += 32) {
            v1 = round(v1, read64(p));
            v2 = round(v2, read64(p + 8));
            v3 = round(v3, read64(p + 16));
            v4 = round(v4, read64(p + 24));
        }
        h = rotl(v1, 1) + rotl(v2, 7) + rotl(v3, 12) + rotl(v4, 18);
        h = merge(merge(merge(merge(h, v1), v2), v3), v4);
    }
    // The length counts too. Of 45 bytes the lanes took 32, which leaves one step of 8, one of 4
    // and one single byte.
    h += size;
    for (; end - p >= 8; p += 8)
        h = rotl(h ^ round(0, read64(p)), 27) * prime1 + prime4;
    if (end - p >= 4) {
        h = rotl(h ^ read32(p) * prime1, 23) * prime2 + prime3;
        p += 4;
    }
    for (; p < end; ++p)
        h = rotl(h ^ *p * prime5, 11) * prime1;
    // Products carry only upwards, so the shifts bring high bits back down.
    h ^= h >> 33;
    h *= prime2;
    h ^= h >> 29;
    h *= prime3;
    return h ^ (h >> 32);
}

}  // namespace kpk::cache
