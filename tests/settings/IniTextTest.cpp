// SPDX-License-Identifier: MIT
// The INI text rules on content in memory: integers, cuts, and what a single-key edit keeps.

#include "IniText.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <limits>
#include <string_view>

using namespace std::literals;

namespace {

// One text and the number it must give. nullopt means the text is refused as a whole: "12abc"
// gives nothing, not 12.
struct IntegerCase {
    const char16_t *text;
    std::optional<int32_t> value;
};

// parseInteger returns an optional, so a refused text stays distinct from a real 0 or -1. The
// caller chooses the default.
TEST(IniText, ParsesIntegersByTheReadingRule) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    // A sign comes before the hex prefix, which may be "$", "x" or "0x" in either case, so "-$10"
    // is -16 while "$-1" is refused. A leading zero does not mean octal: "010" is 10. The range is
    // checked on the signed result: hex 80000000 is 2147483648, one past kMax, so it is refused
    // alone, but with a minus it is exactly kMin.
    const IntegerCase cases[] = {
        {u"1", 1},
        {u"0", 0},
        {u"5", 5},
        {u"-1", -1},
        {u"+7", 7},
        {u"  \t42", 42},
        {u"00000000000000000000042", 42},
        {u"010", 10},
        {u"$1F", 31},
        {u" $1f", 31},
        {u"x1F", 31},
        {u"X1f", 31},
        {u"0x10", 16},
        {u"0X10", 16},
        {u"-$10", -16},
        {u"-0x10", -16},
        {u"2147483647", kMax},
        {u"-2147483648", kMin},
        {u"$7FFFFFFF", kMax},
        {u"-$80000000", kMin},
        // Outside the 32-bit range: the default, never a wrapped number.
        {u"2147483648", std::nullopt},
        {u"-2147483649", std::nullopt},
        {u"$80000000", std::nullopt},
        {u"$FFFFFFFF", std::nullopt},
        {u"99999999999999999999999", std::nullopt},
        {u"", std::nullopt},
        {u"   ", std::nullopt},
        {u"abc", std::nullopt},
        {u"12abc", std::nullopt},
        {u"1 2", std::nullopt},
        {u"1.5", std::nullopt},
        {u"-", std::nullopt},
        {u"--1", std::nullopt},
        {u"- 1", std::nullopt},
        {u"$", std::nullopt},
        {u"0x", std::nullopt},
        {u"$-1", std::nullopt},
        {u"0x0x1", std::nullopt},
        {u"1F", std::nullopt},
        {u"$1G", std::nullopt},
        {u"\u0663", std::nullopt}, // an Arabic-Indic three is not a decimal digit here
        {u"\uFF11", std::nullopt}, // nor is a fullwidth one
    };
    for (const IntegerCase &c : cases) {
        // Without a length, fromUtf16 reads up to the terminating zero, so a text in this table
        // cannot hold a zero character.
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(ini::parseInteger(text), c.value) << text;
    }
}

// The limit counts UTF-16 code units, not bytes or characters. The three values lie past it,
// across it and exactly on it.
TEST(IniText, CutsLongValuesWithoutSplittingACharacter) {
    const QByteArray plain = "[s]\nk=" + QByteArray(3000, 'a') + "\n";
    EXPECT_EQ(ini::readString(plain, u"s", u"k", {}), QString(ini::kMaxReadChars, u'a'));

    // U+1F600 takes two UTF-16 code units; cut at 2047 it would leave half of it.
    const QByteArray emoji = "[s]\nk=" + QByteArray(2046, 'a') + "\xF0\x9F\x98\x80tail\n";
    // The 2046 letters leave room for one more unit, but the emoji needs units 2047 and 2048. The
    // whole character is dropped, so the result is one unit shorter than the limit.
    EXPECT_EQ(ini::readString(emoji, u"s", u"k", {}), QString(2046, u'a'));

    // A value that just fits must come back whole; an off-by-one in the cut would show here as
    // 2046.
    const QByteArray exact = "[s]\nk=" + QByteArray(2047, 'b') + "\n";
    EXPECT_EQ(ini::readString(exact, u"s", u"k", {}).size(), 2047);
}

// The second call works on the result of the first, so it must find the section just written and
// put its key below "port" instead of adding another header.
TEST(IniText, FreshContentHoldsExactlyTheDefaults) {
    std::optional<QByteArray> text = ini::setValue({}, u"settings", u"port", u"COM1");
    ASSERT_TRUE(text);
    text = ini::setValue(*text, u"settings", u"showmem", u"1");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, QByteArray("[settings]\nport=COM1\nshowmem=1\n"));
}

TEST(IniText, RefusesWhatWouldBreakALine) {
    // Views carry their length, so a case may hold a zero character in the middle of its text.
    struct Case {
        std::u16string_view section;
        std::u16string_view ident;
        std::u16string_view value;
    };
    // Each row would change how the line is read. With the name "po=rt" the file would get
    // "po=rt=COM1", which splits at the first "=" into key "po" and value "rt=COM1". A line break
    // in any of the three parts would start a new line, and a name of blanks alone is no name once
    // trimmed.
    const Case refused[] = {
        {u"settings", u"port", u"COM1\nshowmem=5"},
        {u"settings", u"port", u"COM1\r[evil]"},
        {u"settings", u"port", u"COM1\r\n"},
        {u"settings", u"port", u"CO\0M1"sv},
        {u"set\ntings", u"port", u"COM1"},
        {u"settings", u"po\nrt", u"COM1"},
        {u"sett]ings", u"port", u"COM1"},
        {u"settings", u"po=rt", u"COM1"},
        {u"settings", u"[port", u"COM1"},
        {u"settings", u" ;port", u"COM1"}, // would be a comment
        {u"settings", u"  ", u"COM1"},
        {u"", u"port", u"COM1"},
    };
    // The content itself is a valid file that the other tests edit with success, so a refusal here
    // can only come from the arguments.
    const QByteArray content = fixture("ini_comments.ini");
    for (const Case &c : refused) {
        // The size must be passed: without it the conversion would stop at the zero in "CO\0M1"
        // and test the harmless value "CO".
        const QString section = QString::fromUtf16(c.section.data(), c.section.size());
        const QString ident = QString::fromUtf16(c.ident.data(), c.ident.size());
        const QString value = QString::fromUtf16(c.value.data(), c.value.size());
        EXPECT_FALSE(ini::isStorable(section, ident, value)) << section << ident << value;
        // setValue has to refuse by itself, with an empty optional, and not count on its caller
        // having asked isStorable first.
        EXPECT_FALSE(ini::setValue(content, section, ident, value)) << section << ident << value;
    }
    // The first half of a surrogate pair without its second half is no character and has no valid
    // UTF-8 form, so it could not be written and read back unchanged.
    const QChar loneSurrogate(char16_t(0xD800));
    EXPECT_FALSE(ini::isStorable(u"settings", u"port", QString(loneSurrogate)));
    // "=", "[", ";" and blanks inside a value are harmless: the line stays one key.
    EXPECT_TRUE(ini::isStorable(u"settings", u"port", u"[a]=b;c d"));
}

// The property a single-key edit must have, over every fixture and a range of writes: the key
// reads back the written value, every other key keeps its value, and the lines change by one
// replaced line, one added line, or an added section of two lines.
TEST(IniText, SetValueChangesOnlyTheKeyItSets) {
    // The list is kept by hand: a new fixture is covered only once its name is added here.
    const char *files[] = {
        "ini_bom_crlf.ini",        "ini_duplicates.ini",       "ini_mixed_case_blanks.ini",
        "ini_port30.ini",          "ini_comments.ini",         "ini_empty.ini",
        "ini_missing_section.ini", "ini_no_final_newline.ini", "ini_showmem_values.ini",
        "ini_binary_junk.ini",     "ini_quotes.ini",           "ini_comment_keys.ini",
        "ini_cr_only.ini",         "ini_utf16le.ini",          "ini_utf16be.ini",
        "generated:long_lines"};
    struct Write {
        const char16_t *section;
        const char16_t *ident;
        const char16_t *value;
    };
    // The rows vary the spelling of names as well as the values. "SETTINGS" and " settings " must
    // both reach an existing [settings], while a section the file lacks has to be added.
    const Write writes[] = {
        {u"settings", u"port", u"COM9"},
        {u"SETTINGS", u"Port", u"/dev/serial/by-id/usb-Kvelta_Indicator-if00"},
        {u"settings", u"showmem", u"0"},
        {u" settings ", u" added ", u"  padded value  "},
        {u"settings", u"port", u""},
        {u"settings", u"port", u"a=b [c] ;d"},
        {u"window", u"left", u"-185"},
        {u"новый раздел", u"ключ", u"значение"},
        {u"other", u"port", u"\u00e9\U0001F600"},
    };
    for (const char *file : files) {
        const QByteArray before = fixture(file);
        // Content that starts with "<unreadable" marks a fixture that could not be read. The test
        // ends here, as otherwise that text would be edited as if it were settings.
        ASSERT_FALSE(before.startsWith("<unreadable")) << file;
        // Each write starts again from the untouched fixture, so the writes do not build on each
        // other and their order does not matter.
        for (const Write &w : writes) {
            const QString section = QString::fromUtf16(w.section);
            const QString ident = QString::fromUtf16(w.ident);
            const QString value = QString::fromUtf16(w.value);
            // The trace leaves out the value, so the three writes to "port" in "settings" look the
            // same in a failure message.
            SCOPED_TRACE(std::string(file) + " [" + section.toStdString() + "] " +
                         ident.toStdString());
            const std::optional<QByteArray> after = ini::setValue(before, section, ident, value);
            ASSERT_TRUE(after);
            // Reading trims and cuts, so the result is compared with readBack(value), not with the
            // value: "  padded value  " comes back as "padded value".
            EXPECT_EQ(ini::readString(*after, section, ident, u"<missing>"_qs),
                      ini::readBack(value));
            for (const ini::Entry &e : ini::entries(before)) {
                // The key just written is meant to differ, so it is skipped. Names are compared
                // trimmed and without regard to case, as a write to "SETTINGS" and "Port" changes
                // the entry "port" of [settings].
                if (e.section.compare(section.trimmed(), Qt::CaseInsensitive) == 0 &&
                    e.ident.compare(ident.trimmed(), Qt::CaseInsensitive) == 0)
                    continue;
                // Both sides go through readString, so an entry hidden behind an earlier one of
                // the same name is judged by what a reader would get.
                EXPECT_EQ(ini::readString(*after, e.section, e.ident, u"<missing>"_qs),
                          ini::readString(before, e.section, e.ident, u"<missing>"_qs))
                    << "[" << e.section << "] " << e.ident;
            }
            const LineChange change = lineChange(before, *after);
            const bool unchanged = change == LineChange{0, 0}; // the key held that value already
            // The first number counts lines that went, the second lines that came: {1, 1} is a
            // replaced line and {0, 1} a key added to a section already there.
            const bool oneLine = change == LineChange{1, 1} || change == LineChange{0, 1};
            EXPECT_TRUE(unchanged || oneLine || (change == LineChange{0, 2})) << change;
            // In little-endian UTF-16 a final line feed is the bytes 0A 00, so the raw content
            // would not end in '\n'. The check needs the text as UTF-8.
            const QByteArray text = utf8Text(*after);
            EXPECT_TRUE(text.endsWith('\n') || text.endsWith('\r')) << "no line end at the end";
            EXPECT_EQ(byteOrderMark(*after), byteOrderMark(before));
        }
    }
}

// readBack foretells, without any file, what a read will return for a written value; the test
// above relies on it for its expected results.
TEST(IniText, ReadBackTrimsAndCuts) {
    EXPECT_EQ(ini::readBack(u" \tCOM1 \t"), u"COM1"_qs);
    EXPECT_EQ(ini::readBack(QString(3000, u'z')).size(), ini::kMaxReadChars);
}

} // namespace

// In UTF-8 this character is EF BB BF, the same bytes as the byte-order mark. Code that decodes a
// name or value by itself could take them for a mark and drop them.
TEST(IniText, KeepsAZeroWidthNoBreakSpaceAtTheStartOfANameOrValue) {
    const QString feff(QChar(0xFEFF));
    // Named with a leading U+FEFF, a key is found again: a second write replaces its line
    // instead of adding another, and a read finds it.
    const QString section = feff + QStringLiteral("s");
    const QString key = feff + QStringLiteral("k");
    const QByteArray once = *ini::setValue("", section, key, u"1");
    const QByteArray twice = *ini::setValue(once, section, key, u"2");
    EXPECT_EQ(twice, QByteArray("[\xEF\xBB\xBFs]\n\xEF\xBB\xBFk=2\n"));
    EXPECT_EQ(ini::readString(twice, section, key, "missing"), QStringLiteral("2"));
    // A value whose text after the blanks starts with U+FEFF reads back as readBack says.
    const QString value = QStringLiteral("\v") + feff + QStringLiteral("COM3");
    // The vertical tab counts as a blank and is trimmed. U+FEFF is not white space, so trimming
    // stops there and it stays in the value.
    const QByteArray written = *ini::setValue("", u"s", u"k", value);
    EXPECT_EQ(ini::readString(written, u"s", u"k", "missing"), feff + QStringLiteral("COM3"));
    EXPECT_EQ(ini::readBack(value), feff + QStringLiteral("COM3"));
}

namespace {

// Builds the file content by hand, the mark first and then two bytes for each code unit: "s" is 00
// 73 in big-endian order and 73 00 in little-endian. Units are copied unchecked, so a lone
// surrogate gets through, where a text encoder would put a replacement character.
QByteArray utf16(bool bigEndian, const QString &text) {
    QByteArray bytes = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
    for (QChar c : text) {
        const char high = char(c.unicode() >> 8);
        const char low = char(c.unicode() & 0xFF);
        bytes.append(bigEndian ? high : low);
        bytes.append(bigEndian ? low : high);
    }
    return bytes;
}

// The name becomes part of the test's name, so it must be unique within its table and hold only
// letters, digits and underscores.
struct ReadCase {
    const char *name;
    QByteArray content;
    const char16_t *ident;
    // nullopt means that no such key was found, which is not the same as an empty value: port=""
    // expects an empty string.
    std::optional<QString> value; // "port" in section "s"
};

// GoogleTest finds this function through the type's namespace and then prints the case by name
// instead of dumping its bytes.
void PrintTo(const ReadCase &c, std::ostream *os) {
    *os << c.name;
}

class IniRead : public testing::TestWithParam<ReadCase> {};

TEST_P(IniRead, FindsTheValueAsTheProfileFunctionsDo) {
    const ReadCase &c = GetParam();
    EXPECT_EQ(ini::findValue(c.content, u"s", c.ident), c.value);
}

// The second half of a surrogate pair, standing alone. The UTF-16 cases use it to show that text
// which is not well formed neither hides the keys around it nor changes when one of them is
// written.
const QString kLoneSurrogate(QChar(char16_t(0xDC00)));

// Blanks are trimmed first, then one pair of equal quotes is taken off, and what was inside stays
// as it is: ""x"" gives "x" with its inner quotes. A single quote character cannot serve as both
// ends, so it is kept. A semicolon makes a comment only as the first character after any blanks on
// a line.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniRead,
    testing::Values(
        ReadCase{"DoubleQuotesDropped", "[s]\nport=\"COM3\"\n", u"port", u"COM3"_qs},
        ReadCase{"SingleQuotesDropped", "[s]\nshowmem='0'\n", u"showmem", u"0"_qs},
        ReadCase{"BlanksOutsideQuotesTrimmedInsideKept", "[s]\nport = \t\" COM3 \"  \n", u"port",
                 u" COM3 "_qs},
        ReadCase{"UnmatchedQuotesKept", "[s]\nport=\"COM3'\n", u"port", u"\"COM3'"_qs},
        ReadCase{"ALoneQuoteKept", "[s]\nport=\"\n", u"port", u"\""_qs},
        ReadCase{"QuotesInsideKept", "[s]\nport=a\"b\"\n", u"port", u"a\"b\""_qs},
        ReadCase{"OnlyTheOuterPairDropped", "[s]\nport=\"\"x\"\"\n", u"port", u"\"x\""_qs},
        ReadCase{"EmptyQuotes", "[s]\nport=\"\"\n", u"port", u""_qs},
        ReadCase{"CommentIsNoKey", "[s]\n;port=COM9\nport=COM3\n", u"port", u"COM3"_qs},
        ReadCase{"IndentedCommentIsNoKey", "[s]\n \t; port=COM9\n", u"port", std::nullopt},
        ReadCase{"SemicolonInsideAValueKept", "[s]\nport=COM3 ; desk\n", u"port",
                 u"COM3 ; desk"_qs},
        ReadCase{"CommentedSectionIsNoSection", ";[s]\nport=COM3\n", u"port", std::nullopt},
        ReadCase{"CrOnlyLineEnds", "[s]\rport=COM3\rshowmem=0\r", u"showmem", u"0"_qs},
        ReadCase{"CrOnlyWithoutFinalEnd", "[t]\rport=x\r[s]\rport=COM3", u"port", u"COM3"_qs},
        ReadCase{"MixedLineEnds", "[s]\r\nshowmem=0\rport=COM3\n", u"port", u"COM3"_qs},
        ReadCase{"Utf16LittleEndian", utf16(false, u"[s]\r\nport=COM3\r\n"_qs), u"port",
                 u"COM3"_qs},
        ReadCase{"Utf16BigEndian", utf16(true, u"[s]\r\nport=\"COM4\"\r\n"_qs), u"port",
                 u"COM4"_qs},
        ReadCase{"Utf16Cyrillic", utf16(false, u"[s]\nport=порт №2\n"_qs), u"port", u"порт №2"_qs},
        ReadCase{"Utf16LoneSurrogateElsewhere",
                 utf16(true, "[s]\nnote=" + kLoneSurrogate + "\nport=COM5\n"), u"port", u"COM5"_qs},
        ReadCase{"Utf16WithoutItsMarkIsNotUtf16", QByteArray("[\0s\0]\0\n\0p\0=\0x\0\n\0", 18),
                 u"p", std::nullopt},
        ReadCase{"Utf8MarkAccepted", "\xEF\xBB\xBF[s]\nport=COM6\n", u"port", u"COM6"_qs}),
    caseName<ReadCase>);

// Both contents are whole files, so a stray byte anywhere fails the case, even far from the edited
// line.
struct WriteCase {
    const char *name;
    QByteArray before;
    const char16_t *section;
    const char16_t *ident;
    const char16_t *value;
    QByteArray after;
};

void PrintTo(const WriteCase &c, std::ostream *os) {
    *os << c.name;
}

class IniWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(IniWrite, GivesTheContentAsTheProfileFunctionsWouldLeaveIt) {
    const WriteCase &c = GetParam();
    const std::optional<QByteArray> after = ini::setValue(c.before, c.section, c.ident, c.value);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, c.after);
}

// A new key goes below the last key of its section, ahead of closing comments, or right below the
// header if there are no keys. Replacing keeps the text up to the value, so a = "x" becomes a = y.
// A last line without an end gets the one the file uses, or LF if it has none, even when another
// line was edited. An odd byte after UTF-16 text stays last.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniWrite,
    testing::Values(
        WriteCase{"NewFileEndsLinesInLf", "", u"s", u"a", u"1", "[s]\na=1\n"},
        WriteCase{"NewKeyBeforeTheCommentsThatEndTheSection", "[s]\na=1\n; end of s\n\n[t]\nx=1\n",
                  u"s", u"b", u"2", "[s]\na=1\nb=2\n; end of s\n\n[t]\nx=1\n"},
        WriteCase{"NewKeyAfterTheLastKeyPastCommentsBetweenKeys",
                  "[s]\na=1\n; about c\nc=3\n; end\n", u"s", u"b", u"2",
                  "[s]\na=1\n; about c\nc=3\nb=2\n; end\n"},
        WriteCase{"NewKeyRightBelowAHeaderWithoutKeys", "[s]\n; nothing yet\n", u"s", u"a", u"1",
                  "[s]\na=1\n; nothing yet\n"},
        WriteCase{"CommentedKeyIsNotWrittenOver", "[s]\n;a=1\n", u"s", u"a", u"2",
                  "[s]\na=2\n;a=1\n"},
        WriteCase{"QuotedValueReplacedWhole", "[s]\na = \"x\" \nb=2\n", u"s", u"a", u"y",
                  "[s]\na = y\nb=2\n"},
        WriteCase{"ReplacedLastLineGetsItsLineEnd", "[s]\na=1", u"s", u"a", u"2", "[s]\na=2\n"},
        WriteCase{"NewKeyAfterALastLineWithoutEnd", "[s]\r\na=1", u"s", u"b", u"2",
                  "[s]\r\na=1\r\nb=2\r\n"},
        WriteCase{"NewSectionAfterALastLineWithoutEnd", "[t]\nx=1", u"s", u"a", u"1",
                  "[t]\nx=1\n[s]\na=1\n"},
        WriteCase{"ALineWithoutAnyEndGetsLf", "[s]", u"s", u"a", u"1", "[s]\na=1\n"},
        WriteCase{"CrOnlyFileKeepsCr", "[s]\ra=1\r", u"s", u"b", u"2", "[s]\ra=1\rb=2\r"},
        WriteCase{"CrOnlyFileNewSection", "[t]\rx=1\r", u"s", u"a", u"1", "[t]\rx=1\r[s]\ra=1\r"},
        WriteCase{"CrlfFileKeepsCrlf", "[s]\r\na=1\r\n", u"s", u"b", u"2", "[s]\r\na=1\r\nb=2\r\n"},
        WriteCase{"Utf8MarkKept", "\xEF\xBB\xBF[s]\na=1\n", u"s", u"a", u"2",
                  "\xEF\xBB\xBF[s]\na=2\n"},
        WriteCase{"Utf16LittleEndianKept", utf16(false, u"[s]\r\na=1\r\n"_qs), u"s", u"b", u"порт",
                  utf16(false, u"[s]\r\na=1\r\nb=порт\r\n"_qs)},
        WriteCase{"Utf16BigEndianKept", utf16(true, u"; шапка\r\n[s]\r\na=1\r\n"_qs), u"s", u"a",
                  u"\U0001F600", utf16(true, u"; шапка\r\n[s]\r\na=\U0001F600\r\n"_qs)},
        WriteCase{"Utf16LoneSurrogatesKept",
                  utf16(false, "[s]\nx=" + kLoneSurrogate + "\na=1\n" + kLoneSurrogate), u"s", u"a",
                  u"2",
                  utf16(false, "[s]\nx=" + kLoneSurrogate + "\na=2\n" + kLoneSurrogate + "\n")},
        WriteCase{"Utf16OddLastByteKept", utf16(false, u"[s]\na=1\n"_qs) + 'z', u"s", u"a", u"2",
                  utf16(false, u"[s]\na=2\n"_qs) + 'z'}),
    caseName<WriteCase>);

} // namespace
