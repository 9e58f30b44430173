// The scramble applied to stored passwords between the credential library
// and the engine, and the key both of them read.
//
// The key lives in the settings file "IOrvane.ini" in the host folder,
// section "CREDKEEP", key "ScrambleKey" (18 characters), so that it is never
// part of the code and both sides read the same value.
#ifndef KESTRUN_PLATFORM_SCRAMBLE_H_
#define KESTRUN_PLATFORM_SCRAMBLE_H_

#include <cstddef>
#include <string>
#include <string_view>

// The key as stored; empty when the setting is missing.
std::u16string ReadScrambleKey();

// text[i] = NOT (text[i] XOR key[i mod key length]) on 16-bit units, for i
// from 0 to n - 1; the same operation scrambles and unscrambles. Does
// nothing with an empty key.
void ScrambleWithKey(char16_t* text, size_t n, std::u16string_view key);


#endif  // KESTRUN_PLATFORM_SCRAMBLE_H_
