/*
 * Copies the whole input into a string, pads it to a multiple of 64 bytes and folds it chunk by
 * chunk into four 32-bit words, which are then written out as hex. Each chunk starts from the
 * words the one before left, so chunks must be taken in order. Nothing is kept between calls.
 */
#pragma once

// MD5 digest as 32 lower-case hex digits, to compare files with their
// published digests.

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

inline std::string md5Hex(std::string_view data) {
    static constexpr std::array<std::uint32_t, 64> k = [] {
        // floor(abs(sin(i + 1)) * 2^32), written out.
        return std::array<std::uint32_t, 64>{
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
            0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
            0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
            0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
            0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
            0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
            0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
            0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
            0xeb86d391};
    }();
    static constexpr int shifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                       5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                       4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                       6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

    std::string msg(data);
    const std::uint64_t bitLength = std::uint64_t{data.size()} * 8;
    // The 0x80 byte is added even when the input already fills a chunk, and the zeros stop at 56
    // to leave 8 bytes for the length. So 3 bytes of input pad to 64, but 56 bytes pad to 128.
    msg.push_back(static_cast<char>(0x80));
    while (msg.size() % 64 != 56)
        msg.push_back('\0');
    for (int i = 0; i < 8; ++i)
        msg.push_back(static_cast<char>(bitLength >> (8 * i)));

    std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (std::size_t chunk = 0; chunk < msg.size(); chunk += 64) {
        std::uint32_t w[16];
        for (int i = 0; i < 16; ++i) {
            // Read as unsigned char, since a signed byte of 0x80 or more would spread its sign
            // over the higher bits of the word.
            const auto* p = reinterpret_cast<const unsigned char*>(msg.data() + chunk + 4 * i);
            w[i] = p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; ++i) {
            std::uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                // Each round reads all 16 words once in its own order: here 1, 6, 11 and so on.
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            // Taken before the shuffle below overwrites a. The shifts run from 4 to 23, so neither
            // half of the rotation shifts by 0 or 32.
            const std::uint32_t sum = a + f + k[i] + w[g];
            a = d;
            d = c;
            c = b;
            b += (sum << shifts[i]) | (sum >> (32 - shifts[i]));
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }

    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (std::uint32_t word : h)
        for (int i = 0; i < 4; ++i) {
            // Low byte first: a word 0x67452301 would print as 01234567.
            const unsigned byte = (word >> (8 * i)) & 0xff;
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 15]);
        }
    return out;
}
