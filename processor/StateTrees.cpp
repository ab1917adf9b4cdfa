#include "processor/StateTrees.h"

#include "processor/SmallFiles.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <map>
#include <set>
#include <vector>

namespace StateTrees
{
const juce::Identifier parametersType { "Parameters" };

const std::array<juce::Identifier, 11> editorSettingKeys {
    juce::Identifier ("row2Expanded"),   juce::Identifier ("editorScale"),      juce::Identifier ("helpMode"),
    juce::Identifier ("refLevel"),       juce::Identifier ("proPlusEnabled"),   juce::Identifier ("editWhileBypassed"),
    juce::Identifier ("showValues"),     juce::Identifier ("bounceAutoOS"),     juce::Identifier ("bounceModel"),
    juce::Identifier ("clipBiasMode"),   juce::Identifier ("proWarningShown")
};

const std::array<juce::Identifier, 7> muteKeys {
    juce::Identifier ("muteExpansion"), juce::Identifier ("muteLfo"),    juce::Identifier ("muteHyst"),
    juce::Identifier ("muteBloom"),     juce::Identifier ("muteClipCh"), juce::Identifier ("muteClipSym"),
    juce::Identifier ("muteDryWet")
};

namespace
{
// Our deepest tree is a saved state: root, slot element, slot tree, parameter. Anything far deeper is
// not ours, and JUCE's parser and tree conversions recurse once per level.
constexpr int maxNestingDepth = 32;

// Largest state or preset file worth reading; ours are a few kilobytes. Far larger text is refused
// before parsing, which would take seconds and hundreds of megabytes.
constexpr size_t maxExternalXmlBytes = 4 * 1024 * 1024;

bool startsWithAt (const char* text, size_t numBytes, size_t position, const char* prefix)
{
    const auto length = std::strlen (prefix);
    return position + length <= numBytes && std::memcmp (text + position, prefix, length) == 0;
}

size_t findFrom (const char* text, size_t numBytes, size_t position, const char* needle)
{
    const auto length = std::strlen (needle);

    for (auto i = position; i + length <= numBytes; ++i)
        if (std::memcmp (text + i, needle, length) == 0)
            return i;

    return numBytes;
}

// Measures how deeply the elements of an XML text nest, the way a parser would open and close them:
// comments, CDATA and declarations do not count, and a '>' inside a quoted attribute does not end a tag.
// Elements left open at the end mean the text was cut short, which JUCE's parser would let through.
bool isCompleteAndNestsWithinLimit (const char* text, size_t numBytes)
{
    int depth = 0;

    for (size_t i = 0; i < numBytes && text[i] != 0; ++i)
    {
        if (text[i] != '<')
            continue;

        if (startsWithAt (text, numBytes, i, "<!--"))
        {
            i = findFrom (text, numBytes, i + 4, "-->") + 2;
            continue;
        }

        if (startsWithAt (text, numBytes, i, "<![CDATA["))
        {
            i = findFrom (text, numBytes, i + 9, "]]>") + 2;
            continue;
        }

        const bool closing = i + 1 < numBytes && text[i + 1] == '/';
        const bool declaration = i + 1 < numBytes && (text[i + 1] == '?' || text[i + 1] == '!');
        char quote = 0;
        auto end = i + 1;

        for (; end < numBytes && text[end] != 0; ++end)
        {
            const char c = text[end];

            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
            {
                quote = c;
            }
            else if (c == '>')
            {
                break;
            }
        }

        // A tag without its '>' was cut off.
        if (end >= numBytes || text[end] != '>')
            return false;

        const bool selfClosing = end > i + 1 && text[end - 1] == '/';

        if (closing)
            depth = std::max (0, depth - 1);
        else if (! declaration && ! selfClosing && ++depth > maxNestingDepth)
            return false;

        i = end;
    }

    return depth == 0;
}

// An attribute given twice is not well-formed XML; JUCE would keep both and later write only the last,
// so a parameter could silently change its id.
bool hasRepeatedAttributes (const juce::XmlElement& element)
{
    for (int i = 1; i < element.getNumAttributes(); ++i)
        for (int j = 0; j < i; ++j)
            if (element.getAttributeName (i) == element.getAttributeName (j))
                return true;

    for (auto* child : element.getChildIterator())
        if (hasRepeatedAttributes (*child))
            return true;

    return false;
}
} // namespace

std::unique_ptr<juce::XmlElement> parseExternalXml (const char* text, size_t numBytes)
{
    if (text == nullptr || numBytes == 0 || numBytes > maxExternalXmlBytes)
        return {};

    if (! juce::CharPointer_UTF8::isValidString (text, (int) numBytes))
        return {};

    if (! isCompleteAndNestsWithinLimit (text, numBytes))
        return {};

    auto xml = juce::parseXML (juce::String::fromUTF8 (text, (int) numBytes));

    if (xml == nullptr || hasRepeatedAttributes (*xml))
        return {};

    return xml;
}

std::unique_ptr<juce::XmlElement> parseSavedBlock (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356; // "VC2!"

    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (length <= 0)
        return {};

    // Neither the host's size nor the block's own length is trusted alone, and the text ends at its
    // terminator even when a length claims more.
    const auto* text = static_cast<const char*> (data) + 8;
    const auto available = (size_t) juce::jmin (sizeInBytes - 8, length);
    const auto* terminator = static_cast<const char*> (std::memchr (text, 0, available));
    return parseExternalXml (text, terminator != nullptr ? (size_t) (terminator - text) : available);
}

std::unique_ptr<juce::XmlElement> parsePresetFile (const juce::File& file)
{
    // A byte-order mark may precede the largest text.
    constexpr auto maxFileBytes = (juce::int64) maxExternalXmlBytes + 3;

    juce::MemoryBlock bytes;

    if (! readSmallFile (file, maxFileBytes, bytes))
        return {};

    auto* text = static_cast<const char*> (bytes.getData());
    auto numBytes = bytes.getSize();

    // A byte-order mark is legal at the start of a UTF-8 file.
    if (numBytes >= 3 && std::memcmp (text, "\xEF\xBB\xBF", 3) == 0)
    {
        text += 3;
        numBytes -= 3;
    }

    return parseExternalXml (text, numBytes);
}

bool isParameterTreeXml (const juce::XmlElement& xml)
{
    return xml.hasTagName (parametersType.toString());
}

juce::ValueTree asParameterTree (const juce::ValueTree& tree)
{
    if (! tree.isValid() || ! tree.getType().toString().equalsIgnoreCase (parametersType.toString()))
        return {};

    if (tree.hasType (parametersType))
        return tree;

    juce::ValueTree renamed (parametersType);
    renamed.copyPropertiesAndChildrenFrom (tree, nullptr);
    return renamed;
}

juce::ValueTree parameterTreeFromXml (const std::unique_ptr<juce::XmlElement>& xml)
{
    if (xml == nullptr || ! isParameterTreeXml (*xml))
        return {};

    return asParameterTree (juce::ValueTree::fromXml (*xml));
}

namespace
{
juce::String classicNumberText (double value)
{
    char buffer[64] {};
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer) - 3, value);
    auto* end = result.ptr;

    // Whole numbers keep a decimal point, as JUCE writes them ("50.0").
    if (std::isfinite (value) && std::find_if (buffer, end, [] (char c) { return c == '.' || c == 'e'; }) == end)
    {
        *end++ = '.';
        *end++ = '0';
    }

    return juce::String (buffer, (size_t) (end - buffer));
}

void writeNumbersAsClassicText (juce::ValueTree& tree)
{
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        const auto& value = tree.getProperty (name);

        if (value.isDouble())
            tree.setProperty (name, classicNumberText ((double) value), nullptr);
    }

    for (auto child : tree)
        writeNumbersAsClassicText (child);
}
} // namespace

std::unique_ptr<juce::XmlElement> createXml (const juce::ValueTree& tree)
{
    auto copy = tree.createCopy();
    writeNumbersAsClassicText (copy);
    return copy.createXml();
}

std::optional<double> readNumber (const juce::var& stored)
{
    if (stored.isDouble() || stored.isInt() || stored.isInt64() || stored.isBool())
    {
        const auto value = (double) stored;
        return std::isfinite (value) ? std::optional<double> (value) : std::nullopt;
    }

    if (! stored.isString())
        return std::nullopt;

    // The whole text must be one number in classic notation, whatever the host's locale; JUCE's own
    // conversion would read the leading part of "1e", "1-2" or "e5" as a number.
    const auto utf8 = stored.toString().trim().toStdString();
    auto* first = utf8.data();
    auto* const last = utf8.data() + utf8.size();

    // A plus sign is allowed where a minus sign is, but not together with it.
    if (first != last && *first == '+' && ++first != last && *first == '-')
        return std::nullopt;

    double value = 0.0;
    const auto [end, error] = std::from_chars (first, last, value);

    if (error != std::errc() || end != last || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

void makeApplicable (juce::ValueTree& tree, juce::AudioProcessor& processor)
{
    static const juce::Identifier idKey ("id"), valueKey ("value"), paramType ("PARAM");

    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto type = tree.getChild (i).getType().toString();

        if (type == "abSlotA" || type == "abSlotB")
            tree.removeChild (i, nullptr);
    }

    std::vector<juce::RangedAudioParameter*> ranged;
    std::map<juce::String, juce::RangedAudioParameter*> byId;

    for (auto* parameter : processor.getParameters())
    {
        if (auto* asRanged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            ranged.push_back (asRanged);
            byId.emplace (asRanged->getParameterID(), asRanged);
        }
    }

    std::set<juce::String> seen;

    // The parameter tree binds every child that carries an id, whatever its type, so every such child
    // is made safe, duplicates included.
    for (auto child : tree)
    {
        const auto found = byId.find (child.getProperty (idKey).toString());

        if (found == byId.end())
            continue;

        auto* parameter = found->second;
        const auto& range = parameter->getNormalisableRange();
        const auto stored = readNumber (child.getProperty (valueKey));
        const float usable = stored.has_value()
                               ? range.snapToLegalValue ((float) juce::jlimit ((double) range.start, (double) range.end, *stored))
                               : parameter->convertFrom0to1 (parameter->getDefaultValue());

        // Written back as a number even when unchanged, so the tree never keeps a number held as text.
        child.setProperty (valueKey, (double) usable, nullptr);

        seen.insert (found->first);
    }

    for (auto* parameter : ranged)
    {
        const auto id = parameter->getParameterID();

        if (seen.count (id) != 0)
            continue;

        juce::ValueTree child (paramType);
        child.setProperty (idKey, id, nullptr);
        child.setProperty (valueKey, (double) parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
        tree.appendChild (child, nullptr);
    }
}
} // namespace StateTrees

void removeEditorSettings (juce::ValueTree& tree)
{
    for (const auto& key : StateTrees::editorSettingKeys)
        tree.removeProperty (key, nullptr);
}
