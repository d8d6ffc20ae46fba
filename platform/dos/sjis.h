// Shift-JIS inside, the host's character set outside (iconv, CP932).
//
// Operations:
//   sjis_is_lead / sjis_is_trail   byte classes of code page 932
//   sjis_to_utf8                   Shift-JIS text to UTF-8 (for host names, snaps)
//   utf8_to_sjis                   UTF-8 text to Shift-JIS (host names, typed text)
//   sjis_to_locale                 Shift-JIS to the locale's character set (console)
//   sjis_code_to_unicode           one single- or double-byte code to a code point
//   sjis_to_jis / jis_to_sjis      the standard Shift-JIS <-> JIS X 0208 mapping
//   sjis_remove_blanks             a path or name without its single-byte blanks
#pragma once
#include <cstdint>
#include <string>

inline bool sjis_is_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline bool sjis_is_trail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// Both return false when some character has no equivalent; out then holds what
// could be converted, with '?' for the rest.
bool sjis_to_utf8(const std::string& sjis, std::string* out);
bool utf8_to_sjis(const std::string& utf8, std::string* out);
std::string sjis_to_locale(const std::string& sjis);

// code: a byte 00h-FFh or (lead << 8) | trail. Returns 0 when there is none.
uint32_t sjis_code_to_unicode(uint16_t code);

// JIS value (j1 << 8) | j2 of a double-byte Shift-JIS code, both bytes masked to 7 bits.
uint16_t sjis_to_jis(uint16_t code);
uint16_t jis_to_sjis(uint16_t jis);

// Copies src to dst without its blanks (0x20); a lead byte is copied with the
// byte after it, whatever that is. dst may be src (the text only shrinks).
void sjis_remove_blanks(char* dst, const char* src);
