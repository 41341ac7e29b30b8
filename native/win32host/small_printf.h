// A printf of the programs' own for the conversions they use: %d %i %u %x %X
// (with the l, ll, h, hh and z lengths), %c, %s and %%, with the '-' and '0'
// flags, a width and a precision (numbers or '*'). smallFormat stores at
// most `size` characters, no terminating zero, and gives the whole text's
// length, or -1 at a conversion it does not know (what came before it
// stored and terminated where there is room). smallVsnprintf stores as
// msvcrt's _vsnprintf does: a terminating zero only when there is room for
// it, -1 when the text did not fit.
//
// The Windows on Arm programs print through it (win32.h says why): it takes
// the va_list itself, and it is a few hundred bytes where mingw-w64's own
// printf, with its floating-point conversions, is some 21 KB.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstring>

namespace vyx {

inline long long smallFormat(char* buffer, std::size_t size, const char* format, std::va_list args) {
    std::size_t n = 0;
    const auto put = [&](char c) {
        if (n < size) {
            buffer[n] = c;
        }
        ++n;
    };
    const auto pad = [&](std::size_t count, char c) {
        for (; count > 0; --count) {
            put(c);
        }
    };
    bool known = true;
    for (const char* p = format; *p != '\0' && known; ++p) {
        if (*p != '%') {
            put(*p);
            continue;
        }
        ++p;
        bool left = false;
        bool zeros = false;
        for (;; ++p) {
            if (*p == '-') {
                left = true;
            } else if (*p == '0') {
                zeros = true;
            } else {
                break;
            }
        }
        std::size_t width = 0;
        if (*p == '*') {
            const int w = va_arg(args, int);
            left = left || w < 0;
            width = static_cast<std::size_t>(w < 0 ? -static_cast<long long>(w) : w);
            ++p;
        } else {
            for (; *p >= '0' && *p <= '9'; ++p) {
                width = width * 10 + static_cast<std::size_t>(*p - '0');
            }
        }
        bool precise = false;
        std::size_t precision = 0;
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                const int q = va_arg(args, int);
                precise = q >= 0; // a negative precision is taken as none
                precision = q >= 0 ? static_cast<std::size_t>(q) : 0;
                ++p;
            } else {
                precise = true;
                for (; *p >= '0' && *p <= '9'; ++p) {
                    precision = precision * 10 + static_cast<std::size_t>(*p - '0');
                }
            }
        }
        int longs = 0;
        int shorts = 0; // h: a short, hh: a char, each passed promoted to int
        bool size_t_length = false;
        for (;; ++p) {
            if (*p == 'l') {
                ++longs;
            } else if (*p == 'h') {
                ++shorts;
            } else if (*p == 'z') {
                size_t_length = true;
            } else {
                break;
            }
        }
        const char conversion = *p;
        if (conversion == '%') {
            put('%');
            continue;
        }
        if (conversion == 'c' || conversion == 's') {
            char one = '\0';
            const char* text = &one;
            std::size_t length = 1;
            if (conversion == 'c') {
                one = static_cast<char>(va_arg(args, int));
            } else {
                text = va_arg(args, const char*);
                if (text == nullptr) {
                    text = "(null)";
                }
                length = 0;
                while ((!precise || length < precision) && text[length] != '\0') {
                    ++length;
                }
            }
            if (!left && width > length) {
                pad(width - length, ' ');
            }
            for (std::size_t i = 0; i < length; ++i) {
                put(text[i]);
            }
            if (left && width > length) {
                pad(width - length, ' ');
            }
            continue;
        }
        unsigned long long value = 0;
        bool negative = false;
        unsigned base = 10;
        if (conversion == 'd' || conversion == 'i') {
            long long v = size_t_length ? static_cast<long long>(va_arg(args, std::ptrdiff_t))
                          : longs >= 2  ? va_arg(args, long long)
                          : longs == 1  ? va_arg(args, long)
                                        : va_arg(args, int);
            if (shorts > 0 && longs == 0 && !size_t_length) {
                v = shorts >= 2 ? static_cast<signed char>(v) : static_cast<short>(v);
            }
            negative = v < 0;
            value = negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        } else if (conversion == 'u' || conversion == 'x' || conversion == 'X') {
            value = size_t_length ? va_arg(args, std::size_t)
                    : longs >= 2  ? va_arg(args, unsigned long long)
                    : longs == 1  ? va_arg(args, unsigned long)
                                  : va_arg(args, unsigned);
            if (shorts > 0 && longs == 0 && !size_t_length) {
                value = shorts >= 2 ? static_cast<unsigned char>(value) : static_cast<unsigned short>(value);
            }
            base = conversion == 'u' ? 10 : 16;
        } else {
            known = false;
            break;
        }
        const char* digits = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        char text[24];
        std::size_t length = 0;
        do {
            text[length++] = digits[value % base];
            value /= base;
        } while (value != 0);
        if (precise && precision == 0 && length == 1 && text[0] == '0') {
            length = 0; // "%.0d" of 0 prints no digit
        }
        const std::size_t least = precise && precision > length ? precision : length;
        const std::size_t whole = least + (negative ? 1 : 0);
        const bool zeroPad = zeros && !left && !precise;
        if (!left && !zeroPad && width > whole) {
            pad(width - whole, ' ');
        }
        if (negative) {
            put('-');
        }
        if (zeroPad && width > whole) {
            pad(width - whole, '0');
        }
        pad(least - length, '0');
        while (length > 0) {
            put(text[--length]);
        }
        if (left && width > whole) {
            pad(width - whole, ' ');
        }
    }
    if (!known && n < size) {
        buffer[n] = '\0';
    }
    return known ? static_cast<long long>(n) : -1;
}

inline int smallVsnprintf(char* buffer, std::size_t size, const char* format, std::va_list args) {
    const long long length = smallFormat(buffer, size, format, args);
    const std::size_t stored = length < 0 ? 0 : static_cast<std::size_t>(length);
    if (length >= 0 && stored < size) {
        buffer[stored] = '\0';
    }
    return length >= 0 && stored <= size ? static_cast<int>(length) : -1;
}

} // namespace vyx
