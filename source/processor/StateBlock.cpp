#include "StateBlock.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace
{
// The framework's binary XML state block: magic "VC2!", text length, UTF-8 XML, a zero byte.
constexpr std::uint32_t stateMagic = 0x21324356;

// Our state is about 1.5 kB: 28 elements of at most two attributes. Anything far
// beyond is not ours; the bounds also bound the names the framework pools.
constexpr int maxStateTextBytes = 64 * 1024;
constexpr int maxStateElements = 256;
constexpr int maxAttributes = 8;

// The declaration the framework writes in front of every state.
constexpr std::string_view declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isLetter (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isNameStart (char c) { return isLetter (c) || c == '_' || c == ':'; }
bool isNameChar (char c) { return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// The characters XML allows in a document.
bool isXmlChar (std::uint32_t c)
{
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd)
        || (c >= 0x10000 && c <= 0x10ffff);
}

// Well-formed UTF-8: each sequence as short as its code point allows, no
// surrogate, nothing above U+10FFFF, none cut short.
bool isWellFormedUtf8 (std::string_view text)
{
    for (std::size_t pos = 0; pos < text.size();)
    {
        const auto lead = static_cast<unsigned char> (text[pos]);
        if (lead < 0x80)
        {
            ++pos;
            continue;
        }

        // The sequence's length and the range of its second byte, which the lead
        // byte narrows to exclude overlong forms, surrogates and code points past U+10FFFF.
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf)
        {
            length = 2;
        }
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            length = 3;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            length = 4;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
        {
            return false;
        }

        if (text.size() - pos < length)
            return false;

        const auto second = static_cast<unsigned char> (text[pos + 1]);
        if (second < low || second > high)
            return false;
        for (std::size_t i = 2; i < length; ++i)
            if ((static_cast<unsigned char> (text[pos + i]) & 0xc0) != 0x80)
                return false;
        pos += length;
    }
    return true;
}

// Reads the text of a state block front to back, never stepping back, and
// gives up at the first thing that is not of a state's shape.
class StateTextReader
{
public:
    explicit StateTextReader (std::string_view textToRead) : text (textToRead) {}

    std::unique_ptr<juce::XmlElement> document()
    {
        skip (declaration);
        skipSpace();
        auto root = element (true);
        skipSpace();
        if (pos != text.size())
            return {};
        return root;
    }

private:
    std::string_view text;
    std::size_t pos = 0;
    int elements = 0;

    bool skip (std::string_view literal)
    {
        if (text.substr (pos, literal.size()) != literal)
            return false;
        pos += literal.size();
        return true;
    }

    bool skipSpace()
    {
        const auto start = pos;
        while (pos < text.size() && isSpace (text[pos]))
            ++pos;
        return pos != start;
    }

    std::string_view name()
    {
        if (pos == text.size() || ! isNameStart (text[pos]))
            return {};
        const auto start = pos;
        while (++pos < text.size() && isNameChar (text[pos])) {}
        return text.substr (start, pos - start);
    }

    static juce::String toString (std::string_view s) { return juce::String::fromUTF8 (s.data(), static_cast<int> (s.size())); }

    // An element with no content or, at the root only, with elements inside.
    std::unique_ptr<juce::XmlElement> element (bool isRoot)
    {
        if (++elements > maxStateElements || ! skip ("<"))
            return {};

        const auto tag = name();
        if (tag.empty())
            return {};

        auto result = std::make_unique<juce::XmlElement> (toString (tag));
        if (! attributes (*result))
            return {};
        if (skip ("/>"))
            return result;
        if (! skip (">"))
            return {};

        for (skipSpace(); ! skip ("</"); skipSpace())
        {
            if (! isRoot)
                return {};
            auto child = element (false);
            if (child == nullptr)
                return {};
            result->addChildElement (child.release());
        }

        if (name() != tag)
            return {};
        skipSpace();
        if (! skip (">"))
            return {};
        return result;
    }

    // Up to the end of a start tag: each attribute after white space, each name once.
    bool attributes (juce::XmlElement& e)
    {
        for (int count = 0;; ++count)
        {
            const auto spaced = skipSpace();
            if (pos < text.size() && (text[pos] == '/' || text[pos] == '>'))
                return true;

            const auto attributeName = name();
            if (! spaced || count == maxAttributes || attributeName.empty())
                return false;

            skipSpace();
            if (! skip ("="))
                return false;
            skipSpace();

            std::string value;
            if (! quoted (value))
                return false;

            const juce::Identifier id (toString (attributeName));
            if (e.hasAttribute (id))
                return false;
            e.setAttribute (id, toString (value));
        }
    }

    bool quoted (std::string& value)
    {
        if (pos == text.size() || (text[pos] != '"' && text[pos] != '\''))
            return false;

        const auto quote = text[pos++];
        while (pos < text.size())
        {
            const auto c = text[pos++];
            if (c == quote)
                return true;
            if (c == '<' || (static_cast<unsigned char> (c) < 0x20 && ! isSpace (c)))
                return false;
            if (c == '&')
            {
                if (! reference (value))
                    return false;
            }
            else
            {
                value += c;
            }
        }
        return false;
    }

    // After an '&': one of XML's five entities or a character reference.
    bool reference (std::string& value)
    {
        static constexpr std::pair<std::string_view, char> entities[] = {
            { "amp;", '&' }, { "lt;", '<' }, { "gt;", '>' }, { "quot;", '"' }, { "apos;", '\'' }
        };
        for (const auto& [entity, c] : entities)
            if (skip (entity))
            {
                value += c;
                return true;
            }

        if (! skip ("#"))
            return false;

        // Enough digits for any code point, no more.
        const auto hex = skip ("x");
        const auto maxDigits = hex ? 6 : 7;
        std::uint32_t code = 0;
        int digits = 0;
        for (; pos < text.size() && text[pos] != ';'; ++pos, ++digits)
        {
            const auto digit = juce::CharacterFunctions::getHexDigitValue (static_cast<unsigned char> (text[pos]));
            if (digits == maxDigits || digit < 0 || (! hex && digit > 9))
                return false;
            code = code * (hex ? 16u : 10u) + static_cast<std::uint32_t> (digit);
        }

        if (digits == 0 || ! skip (";") || ! isXmlChar (code))
            return false;

        char encoded[8] = {};
        juce::CharPointer_UTF8 end (encoded);
        end.write (static_cast<juce::juce_wchar> (code));
        value.append (encoded, static_cast<std::size_t> (end.getAddress() - encoded));
        return true;
    }
};
} // namespace

std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != stateMagic)
        return {};

    const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4));
    if (length <= 0)
        return {};

    const auto* text = bytes + 8;
    const auto available = std::min (length, sizeInBytes - 8);
    if (available > maxStateTextBytes)
        return {};

    const std::string_view textBytes (text, static_cast<std::size_t> (std::find (text, text + available, '\0') - text));
    if (! isWellFormedUtf8 (textBytes))
        return {};

    return StateTextReader (textBytes).document();
}

std::optional<float> parseStateValue (const juce::String& text, const juce::NormalisableRange<float>& range)
{
    const auto digits = text.trim().toStdString();
    double value = 0.0;
    const auto* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars (digits.data(), end, value);

    if (digits.empty() || error != std::errc() || stop != end || ! std::isfinite (value))
        return {};

    return range.snapToLegalValue (static_cast<float> (juce::jlimit<double> (range.start, range.end, value)));
}
