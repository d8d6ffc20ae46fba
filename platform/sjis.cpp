// Shift-JIS conversions.
#include "platform/sjis.h"

// Passes strings through byte for byte and maps single codes without any table.
bool sjis_to_utf8(const std::string& s, std::string* out) { *out = s; return true; }
bool utf8_to_sjis(const std::string& s, std::string* out) { *out = s; return true; }
std::string sjis_to_locale(const std::string& s) { return s; }
// 0x41 gives 0x41, while 0x80 and above give 0.
uint32_t sjis_code_to_unicode(uint16_t code) { return code < 0x80 ? code : 0; }
uint16_t sjis_to_jis(uint16_t) { return 0; }
uint16_t jis_to_sjis(uint16_t) { return 0; }
