/*
 * Turns bytes in a web encoding into UTF-8, choosing the decoder from an optional label and from
 * any byte order mark at the front. The label is looked up in a fixed table that gives an encoding
 * name, and a mark overrides whatever the table gave. Two encodings are then handled without ICU:
 * "replacement" and "x-user-defined". The rest go through an ICU converter into UTF-16 and from
 * there to UTF-8. Malformed input turns into U+FFFD, while a converter that cannot be opened or a
 * conversion that ICU reports as failed throws std::runtime_error.
 */
#include "api/web_encoding.hpp"

#include "core/text.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

namespace tolvane::api {

namespace {

struct Label {
  // Must be written in lower case: lookup lowers the caller's label and then compares exactly, so
  // an entry with a capital would never match.
  std::string_view label;
  // The name handed to callers, not always the one ICU is opened with; icu_name translates between
  // the two. Both views point at string literals, so they stay valid for the life of the program.
  std::string_view encoding;
};

// Every label of the encodings browsers know, with the encoding it names.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", "UTF-8"}, {"unicode11utf8", "UTF-8"}, {"unicode20utf8", "UTF-8"},
    {"utf-8", "UTF-8"}, {"utf8", "UTF-8"}, {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"}, {"cp866", "IBM866"}, {"csibm866", "IBM866"}, {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"}, {"iso-8859-2", "ISO-8859-2"}, {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"}, {"iso88592", "ISO-8859-2"}, {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"}, {"l2", "ISO-8859-2"}, {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"}, {"iso-8859-3", "ISO-8859-3"}, {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"}, {"iso88593", "ISO-8859-3"}, {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"}, {"l3", "ISO-8859-3"}, {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"}, {"iso-8859-4", "ISO-8859-4"}, {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"}, {"iso88594", "ISO-8859-4"}, {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"}, {"l4", "ISO-8859-4"}, {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"}, {"cyrillic", "ISO-8859-5"}, {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"}, {"iso8859-5", "ISO-8859-5"}, {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"}, {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"}, {"asmo-708", "ISO-8859-6"}, {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"}, {"csisolatinarabic", "ISO-8859-6"}, {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"}, {"iso-8859-6-e", "ISO-8859-6"}, {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"}, {"iso8859-6", "ISO-8859-6"}, {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"}, {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"}, {"ecma-118", "ISO-8859-7"}, {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"}, {"greek8", "ISO-8859-7"}, {"iso-8859-7", "ISO-8859-7"},
    {"iso-ir-126", "ISO-8859-7"}, {"iso8859-7", "ISO-8859-7"}, {"iso88597", "ISO-8859-7"},
    {"iso_8859-7", "ISO-8859-7"}, {"iso_8859-7:1987", "ISO-8859-7"}, {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"}, {"csisolatinhebrew", "ISO-8859-8"}, {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"}, {"iso-8859-8-e", "ISO-8859-8"}, {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"}, {"iso88598", "ISO-8859-8"}, {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"}, {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"}, {"iso-8859-8-i", "ISO-8859-8-I"}, {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"}, {"iso-8859-10", "ISO-8859-10"}, {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"}, {"iso885910", "ISO-8859-10"}, {"l6", "ISO-8859-10"},
    {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"}, {"iso8859-13", "ISO-8859-13"}, {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso8859-14", "ISO-8859-14"}, {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"}, {"iso-8859-15", "ISO-8859-15"}, {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"}, {"iso_8859-15", "ISO-8859-15"}, {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"}, {"koi", "KOI8-R"}, {"koi8", "KOI8-R"}, {"koi8-r", "KOI8-R"}, {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"}, {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"}, {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"}, {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"}, {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"csisolatin5", "windows-1254"}, {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"}, {"iso8859-9", "windows-1254"}, {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"}, {"iso_8859-9:1989", "windows-1254"}, {"l5", "windows-1254"},
    {"latin5", "windows-1254"}, {"windows-1254", "windows-1254"}, {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "GBK"}, {"csgb2312", "GBK"}, {"csiso58gb231280", "GBK"}, {"gb2312", "GBK"},
    {"gb_2312", "GBK"}, {"gb_2312-80", "GBK"}, {"gbk", "GBK"}, {"iso-ir-58", "GBK"}, {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"}, {"big5-hkscs", "Big5"}, {"cn-big5", "Big5"}, {"csbig5", "Big5"}, {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"}, {"euc-jp", "EUC-JP"}, {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"}, {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"}, {"ms932", "Shift_JIS"}, {"ms_kanji", "Shift_JIS"}, {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"}, {"sjis", "Shift_JIS"}, {"windows-31j", "Shift_JIS"}, {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"}, {"csksc56011987", "EUC-KR"}, {"euc-kr", "EUC-KR"}, {"iso-ir-149", "EUC-KR"},
    {"korean", "EUC-KR"}, {"ks_c_5601-1987", "EUC-KR"}, {"ks_c_5601-1989", "EUC-KR"}, {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"}, {"windows-949", "EUC-KR"},
    {"csiso2022kr", "replacement"}, {"hz-gb-2312", "replacement"}, {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"}, {"iso-2022-kr", "replacement"}, {"replacement", "replacement"},
    {"unicodefffe", "UTF-16BE"}, {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"}, {"iso-10646-ucs-2", "UTF-16LE"}, {"ucs-2", "UTF-16LE"}, {"unicode", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"}, {"utf-16", "UTF-16LE"}, {"utf-16le", "UTF-16LE"},
    {"x-user-defined", "x-user-defined"},
};

// The ICU converter that decodes an encoding as browsers do.
std::string_view icu_name(std::string_view encoding) {
  // The "-I" marks logical rather than visual text order. The bytes map to the same characters, so
  // one converter serves both names.
  if (encoding == "ISO-8859-8-I") return "ISO-8859-8";
  if (encoding == "GBK") return "gb18030";  // browsers decode GBK with the gb18030 decoder
  // The table folds "big5-hkscs" into Big5, so the converter has to cover the Hong Kong additions
  // as well. Likewise "windows-31j" is folded into Shift_JIS and "windows-949" into EUC-KR, and
  // the wider Windows converters are opened for those.
  if (encoding == "Big5") return "Big5-HKSCS";
  if (encoding == "Shift_JIS") return "windows-31j";
  if (encoding == "EUC-KR") return "windows-949";
  if (encoding == "macintosh") return "macos-0_2-10.2";
  if (encoding == "x-mac-cyrillic") return "macos-7_3-10.2";
  // Other names reach ICU unchanged. An encoding added to the table therefore needs either a name
  // ICU knows or a case here, or else ucnv_open fails and decoding throws. "replacement" and
  // "x-user-defined" are dealt with in decode_web_text before this point.
  return encoding;
}

constexpr char16_t kReplacement = u'\uFFFD';

// Every byte sequence that does not decode becomes one U+FFFD.
void replace_illegal(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                     UErrorCode* err) {
  // Unassigned, illegal and irregular are the lowest reasons in ICU's enum, so this lets exactly
  // those three through. The early return matters because ICU also calls back when the converter
  // is closed.
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
  *err = U_ZERO_ERROR;
  // ICU enters the callback with the error already set. Clearing it marks the sequence as handled;
  // left in place, it would stop the conversion at the first bad byte. The write below may set it
  // again, for instance when the output is full.
  const UChar r = kReplacement;
  ucnv_cbToUWriteUChars(args, &r, 1, 0, err);
}

// toUTF8String appends to its target, and it writes U+FFFD for an unpaired surrogate, so the
// result is well-formed UTF-8.
std::string to_utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Converts the whole input in a single call, so no converter state has to survive between chunks.
// ICU calls do nothing once err holds a failure, which is why one check after the conversion also
// covers setting the callback.
std::string decode_with_icu(std::string_view bytes, std::string_view encoding) {
  UErrorCode err = U_ZERO_ERROR;
  // ucnv_open needs a null-terminated name, which a string_view does not promise, hence the copy.
  std::string name(icu_name(encoding));
  // The unique_ptr closes the converter on each way out, including both throws.
  std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open(name.c_str(), &err), ucnv_close);
  if (U_FAILURE(err)) throw std::runtime_error("no converter for the encoding " + std::string(encoding));
  ucnv_setToUCallBack(conv.get(), replace_illegal, nullptr, nullptr, nullptr, &err);
  icu::UnicodeString text;
  // Counted in UTF-16 units, not bytes: 3 input bytes reserve 3 * 2 + 16 = 22 units. Running out
  // would set a buffer overflow error and end in the throw below, not in shortened text.
  const std::size_t room = bytes.size() * 2 + 16;
  UChar* buffer = text.getBuffer(static_cast<int32_t>(room));
  const char* in = bytes.data();
  UChar* out = buffer;
  // ICU advances both in and out as it works. The true argument says that no more input follows,
  // so a character cut off at the end is reported to the callback and becomes U+FFFD instead of
  // being held back in the converter.
  ucnv_toUnicode(conv.get(), &out, buffer + room, &in, bytes.data() + bytes.size(), nullptr, true, &err);
  // Between getBuffer and releaseBuffer the string cannot be used, so it is released before the
  // error check. The distance out has moved is the text's length in units.
  text.releaseBuffer(static_cast<int32_t>(out - buffer));
  if (U_FAILURE(err)) throw std::runtime_error(std::string("decoding failed: ") + u_errorName(err));
  return to_utf8(text);
}

// Bytes 00-7F are ASCII, 80-FF land in a private-use block.
std::string decode_user_defined(std::string_view bytes) {
  // Iterating as unsigned char keeps high bytes at 128 to 255, as the arithmetic needs. Byte 0x41
  // stays U+0041, 0x80 becomes U+F780 and 0xFF becomes 0xF780 + 0xFF - 0x80 = U+F7FF.
  icu::UnicodeString text;
  for (unsigned char b : bytes) text.append(static_cast<UChar>(b < 0x80 ? b : 0xF780 + b - 0x80));
  return to_utf8(text);
}

}  // namespace

// "Latin1" is lowered to "latin1" and gives "windows-1252". An unknown label gives nullopt,
// leaving the fallback to the caller. The returned view refers to the static table, not to the
// argument.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  std::string key = text::to_lower_ascii(text::trim(label));
  auto it = std::find_if(std::begin(kLabels), std::end(kLabels), [&](const Label& l) { return l.label == key; });
  if (it == std::end(kLabels)) return std::nullopt;
  return it->encoding;
}

// A missing or unknown label silently means UTF-8.
std::string decode_web_text(std::string_view bytes, std::optional<std::string_view> label) {
  std::string_view encoding = "UTF-8";
  if (label)
    if (auto named = encoding_for_label(*label)) encoding = *named;
  // A mark beats the label, even one that named "replacement" or "x-user-defined", so this has to
  // run before those are tested. The mark is stripped so that it does not show up in the text as
  // U+FEFF. For example, FF FE 41 00 labelled "latin1" is decoded as UTF-16LE and gives "A".
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    encoding = "UTF-8";
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFE\xFF")) {
    encoding = "UTF-16BE";
    bytes.remove_prefix(2);
  } else if (bytes.starts_with("\xFF\xFE")) {
    encoding = "UTF-16LE";
    bytes.remove_prefix(2);
  }
  // These bytes are never decoded: input of any length above zero yields a single U+FFFD, and
  // empty input stays empty.
  if (encoding == "replacement") return bytes.empty() ? std::string() : to_utf8(icu::UnicodeString(kReplacement));
  if (encoding == "x-user-defined") return decode_user_defined(bytes);
  return decode_with_icu(bytes, encoding);
}

}  // namespace tolvane::api
