/*
 * Tests saving and restoring the processor's state. Helpers build raw blocks in the framework's
 * layout (four magic bytes, a little-endian length, the text and a closing NUL) around arbitrary
 * XML, so tests can feed setStateInformation exact bytes. The tests check the saved format, that a
 * host's NaN is saved as the value the chain reads, exact round trips between instances, partial
 * states, and a table of hostile blocks with the values each may change. A seeded mutation run
 * requires parseStateBlock to agree with the framework's own parser on every block it takes, and
 * to leave values untouched on every block it refuses.
 */
#include "ProcessorProbe.h"
#include "processor/StateBlock.h"
#include "support/ParameterTable.h"
#include "support/PresetValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace
{
using Values = std::map<juce::String, float>;

// Snapshots every table parameter by id, so two states compare with a single map equality.
Values allValues (VelmoraAudioProcessor& p)
{
    Values values;
    for (const auto& expected : expectedParameters)
        values[expected.id] = valueOf (p, expected.id);
    return values;
}

juce::MemoryBlock save (VelmoraAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void restore (VelmoraAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// A state block in the framework's format around any text, with an explicit length field.
juce::MemoryBlock stateBlock (const std::string& text, std::int32_t length)
{
    // Layout: 4 magic bytes, a 4-byte length, the text, then one NUL. Text "abc" with its own
    // length gives 12 bytes with 3 in the length field, which does not count the NUL.
    juce::MemoryBlock block;
    block.append ("VC2!", 4);
    // The signed length is reinterpreted as unsigned and stored little-endian on any host, so -5
    // is written as 4294967291.
    const auto littleEndian = juce::ByteOrder::swapIfBigEndian ((juce::uint32) length);
    block.append (&littleEndian, 4);
    block.append (text.data(), text.size());
    // Appends the literal's terminating NUL as the block's last byte.
    block.append ("", 1);
    return block;
}

juce::MemoryBlock stateBlock (const std::string& text)
{
    // A length that matches the text, the shape saved states have.
    return stateBlock (text, (std::int32_t) text.size());
}

std::string params (const std::string& children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PARAMS>" + children + "</PARAMS>";
}

std::string param (const char* id, const std::string& value)
{
    return "<PARAM id=\"" + std::string (id) + "\" value=\"" + value + "\"/>";
}

// Every parameter a value of its own, the algorithm included.
void setEverything (VelmoraAudioProcessor& p, int algorithm)
{
    // The algorithm is set first, so any preset values its change brings are then replaced by the
    // loop below.
    setFromHost (p, ID::verbAlgo, (float) algorithm);
    for (size_t i = 1; i < expectedParameters.size(); ++i)
    {
        const auto& e = expectedParameters[i];
        // Choice parameters get 1. Float ones get a fraction of their range that grows by 0.03 per
        // index: index 1 gives start plus 0.13 of the range and index 10 gives 0.4, so neighbours
        // differ.
        setFromHost (p, e.id, e.choices > 0 ? 1.0f : e.start + (e.end - e.start) * (0.1f + 0.03f * (float) i));
    }
}

void expectFiniteAndInRange (VelmoraAudioProcessor& p)
{
    for (const auto& expected : expectedParameters)
    {
        const auto value = valueOf (p, expected.id);
        EXPECT_TRUE (std::isfinite (value)) << expected.id;
        EXPECT_GE (value, expected.start) << expected.id;
        EXPECT_LE (value, expected.end) << expected.id;
    }
}
// Markup, references, bytes and words that lead mutations into the reader's corners.
constexpr std::string_view mutationTokens[] = {
    "<", ">", "/>", "</", "<?", "?>", "<?x?>", "<!--", "-->", "<![CDATA[", "]]>", "<!DOCTYPE a>", "<a>", "<a/>",
    "&", ";", "&amp;", "&lt;", "&quot;", "&#", "&#x", "&#50;", "&#x110000;", "&#0;", "\"", "'", "=", " ", "\n",
    "\xc3", "\xf0\x9f", "\x80", { "\0", 1 }, "\x01", "nan", "inf", "-", "1e999", "1e-999", "0x1p3", "PARAM",
    "PARAMS", "id", "value", "verbAlgo", "decay", "mix", "pageNum", "id=\"mix\"", "value=\"7\"",
};

// A state changed in one place, or in two to four: bits, bytes, tokens, cuts, copies,
// splices with another state, and runs repeated up to past the text cap.
juce::MemoryBlock mutate (const std::vector<std::string>& corpus, juce::Random& random)
{
    // A random real state is copied, and every mutation edits this copy.
    auto bytes = corpus[(size_t) random.nextInt ((int) corpus.size())];
    // Yields a position from 0 to the size inclusive, so insertions can append; the bit and byte
    // edits skip the end position.
    const auto anywhere = [&] { return (size_t) random.nextInt ((int) bytes.size() + 1); };

    // Three times in four there is one mutation, otherwise two to four. Because of --n >= 0 the
    // body runs n times: n = 3 runs it with n at 2, 1 and 0.
    for (int n = random.nextInt (4) == 0 ? 2 + random.nextInt (3) : 1; --n >= 0;)
    {
        const auto at = anywhere();
        // Of the 20 outcomes, 3 flip one bit, 2 replace a byte, 6 insert a token, 3 erase up to 39
        // bytes, 3 copy up to 79 bytes to another position, 2 splice with another state, and the
        // last repeats a short run.
        switch (random.nextInt (20))
        {
            case 0: case 1: case 2:
                if (at < bytes.size())
                    bytes[at] = (char) (bytes[at] ^ (1 << random.nextInt (8)));
                break;
            case 3: case 4:
                if (at < bytes.size())
                    bytes[at] = (char) random.nextInt (256);
                break;
            case 5: case 6: case 7: case 8: case 9: case 10:
                bytes.insert (at, mutationTokens[(size_t) random.nextInt ((int) std::size (mutationTokens))]);
                break;
            case 11: case 12: case 13:
                // erase and substr accept a position equal to the size and clip the count to what
                // remains.
                bytes.erase (at, (size_t) random.nextInt (40));
                break;
            case 14: case 15: case 16:
            {
                const auto copy = bytes.substr (at, (size_t) random.nextInt (80));
                bytes.insert (anywhere(), copy);
                break;
            }
            case 17: case 18:
            {
                const auto& other = corpus[(size_t) random.nextInt ((int) corpus.size())];
                // Keeps this state up to at, then finishes with the tail of a random corpus state
                // from a random offset, so halves of two states meet.
                bytes = bytes.substr (0, at) + other.substr ((size_t) random.nextInt ((int) other.size()));
                break;
            }
            default:
            {
                const auto run = bytes.substr (at, 1 + (size_t) random.nextInt (8));
                std::string runs;
                // The number of copies is a random total below 70000 divided by the run length:
                // 40000 over a 4-byte run gives 10000 copies. Totals this large can push the text
                // past the 64 KiB cap. An empty run, taken at the very end of the text, adds
                // nothing.
                for (auto copies = run.empty() ? 0 : (size_t) random.nextInt (70000) / run.size(); copies > 0; --copies)
                    runs += run;
                bytes.insert (at, runs);
                break;
            }
        }
    }

    // Mostly a length field that matches, so that the text reaches the reader whole.
    if (bytes.size() > 9 && random.nextInt (8) != 0)
    {
        // The size must exceed 9 so that offsets 4 to 7 exist. The field gets the size minus the 9
        // framing bytes, as stateBlock writes it, while one round in eight keeps whatever the
        // mutations left there.
        const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) (bytes.size() - 9));
        bytes.replace (4, 4, reinterpret_cast<const char*> (&length), 4);
    }
    return { bytes.data(), bytes.size() };
}
} // namespace

TEST (State, SavedBlockFormat)
{
    VelmoraAudioProcessor p;
    const auto block = save (p);
    const auto* bytes = static_cast<const char*> (block.getData());
    // At least the 9 framing bytes: magic, length and the closing NUL.
    ASSERT_GT (block.getSize(), 9u);

    EXPECT_EQ (std::string (bytes, 4), "VC2!");
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    // The text sits between the 8-byte header and the final NUL.
    const std::string text (bytes + 8, block.getSize() - 9);
    EXPECT_EQ (text.rfind ("<?xml", 0), 0u);
    EXPECT_EQ (text.find ('\n'), std::string::npos);

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMS");
    EXPECT_EQ (xml->getNumAttributes(), 0);
    EXPECT_EQ (xml->getNumChildElements(), 27);

    for (const auto& expected : expectedParameters)
    {
        SCOPED_TRACE (expected.id);
        const auto* child = xml->getChildByAttribute ("id", expected.id);
        ASSERT_NE (child, nullptr);
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_EQ (child->getNumAttributes(), 2);
        // Values are parsed as double and narrowed, so the comparison is exact against the float
        // the processor reports.
        EXPECT_EQ ((float) child->getDoubleAttribute ("value"), valueOf (p, expected.id));
    }
}

TEST (State, SavesTheValueTheChainReadsForAHostsNaN)
{
    VelmoraAudioProcessor p;
    for (const auto* id : { "decay", "mix" })
        p.apvts.getParameter (id)->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());

    const auto block = save (p);
    // The block is read back with the framework's own parser rather than the processor's.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    for (const auto* id : { "decay", "mix" })
        EXPECT_EQ ((float) xml->getChildByAttribute ("id", id)->getDoubleAttribute ("value"), p.readParameter (id)) << id;
    EXPECT_EQ (p.readParameter (ID::decay), 1.2f); // the default, which the default algorithm loads
    EXPECT_EQ (p.readParameter (ID::mix), 100.0f);
}

TEST (State, RestoresExactlyIntoAnyInstance)
{
    // The saved algorithm differs from, or equals, the receiving instance's.
    const struct
    {
        int savedAlgorithm, receivingAlgorithm;
    } cases[] = { { 6, 1 }, { 0, 20 }, { 20, 0 }, { 13, 13 } };

    // The cases cover a saved algorithm above and below the receiver's, the extreme indices 0 and
    // 20, and an equal pair.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.savedAlgorithm) + " into " + juce::String (c.receivingAlgorithm));
        VelmoraAudioProcessor source, target;
        setEverything (source, c.savedAlgorithm);
        setFromHost (target, ID::verbAlgo, (float) c.receivingAlgorithm);
        const auto block = save (source);

        restore (target, block);

        EXPECT_EQ (allValues (target), allValues (source));
        // Saving again must give the same bytes, not only the same values.
        EXPECT_EQ (save (target), block);
    }
}

TEST (State, RestoringItsOwnStateChangesNothing)
{
    VelmoraAudioProcessor p;
    setEverything (p, 9);
    const auto before = allValues (p);
    // The probe's pending requests are drained first, so the checks below see only what the
    // restore itself raised.
    VelmoraAudioProcessorProbe::takeClearRequest (p);
    VelmoraAudioProcessorProbe::takeCountRequests (p);

    restore (p, save (p));

    EXPECT_EQ (allValues (p), before);
    EXPECT_FALSE (VelmoraAudioProcessorProbe::takeClearRequest (p));
    EXPECT_EQ (VelmoraAudioProcessorProbe::takeCountRequests (p), 0u);
}

TEST (State, PartialStateKeepsWhatItDoesNotMention)
{
    // Without its 18 values, a saved algorithm brings its preset's values.
    VelmoraAudioProcessor p;
    setFromHost (p, ID::mix, 20.0f);
    // Only the algorithm and output gain are mentioned; mix was set to 20 beforehand and must keep
    // it.
    restore (p, stateBlock (params (param ("verbAlgo", "6") + param ("outputGain", "-3"))));

    EXPECT_EQ (valueOf (p, ID::verbAlgo), 6.0f);
    EXPECT_EQ (valueOf (p, ID::outputGain), -3.0f);
    EXPECT_EQ (valueOf (p, ID::mix), 20.0f);
    for (const auto& expected : expectedParameters)
    {
        // Every parameter the table marks as set by presets takes algorithm 6's preset value,
        // compared with float tolerance.
        if (expected.setByPresets)
        {
            EXPECT_FLOAT_EQ (valueOf (p, expected.id), presetValue (algorithmPresets[6], expected.id)) << expected.id;
        }
    }
}

TEST (State, HostileBlocks)
{
    std::string deep;
    // 100000 nested start tags, never closed.
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";

    std::string manyChildren;
    // 5000 unknown empty elements, placed before a real decay value in a case below.
    for (int i = 0; i < 5000; ++i)
        manyChildren += "<x/>";

    // An entity declared in an internal DTD whose text is a PARAM element setting mix to 5. The
    // table expects no change, so that markup must never be applied.
    const auto injectedMarkup = "<!DOCTYPE PARAMS [<!ENTITY a \"<PARAM id='mix' value='5'/>\">]><PARAMS>&a;</PARAMS>";

    const auto validXml = params (param ("decay", "2.5"));
    const auto valid = stateBlock (validXml);
    const auto decay = param ("decay", "2.5");

    // Our text is capped at 64 KiB: padding between the tags to just under and just over.
    const auto padded = [&] (size_t textBytes) { return params (std::string (textBytes - params (decay).size(), ' ') + decay); };

    // Bytes in an attribute the processor ignores, beside "mix" 5: whether the block is taken is theirs alone.
    const auto besideMix = [] (const std::string& bytes) { return stateBlock (params ("<THING note=\"" + bytes + "\"/>" + param ("mix", "5"))); };

    const struct
    {
        const char* name;
        juce::MemoryBlock block;
        Values changes; // what differs afterwards; everything else keeps its value
    } cases[] = {
        { "empty", {}, {} },
        { "header only", juce::MemoryBlock (valid.getData(), 8), {} },
        { "nine zero bytes", juce::MemoryBlock (9, true), {} },
        { "wrong magic", [&] { auto b = valid; static_cast<char*> (b.getData())[0] = 'X'; return b; }(), {} },
        { "length zero", stateBlock (validXml, 0), {} },
        { "negative length", stateBlock (validXml, -5), {} },
        { "truncated", juce::MemoryBlock (valid.getData(), valid.getSize() / 2), {} },
        { "length beyond the data", stateBlock (validXml, 1 << 30), { { "decay", 2.5f } } },
        { "not XML", stateBlock ("PARAMS decay=2.5"), {} },
        { "invalid UTF-8", stateBlock (params (param ("decay", "2\xc3\x28"))), {} },
        { "UTF-8 cut at the end", stateBlock (params (param ("decay", "2.5")) + "\xe2\x82"), {} },
        { "deep nesting", stateBlock (deep), {} },
        { "thousands of elements", stateBlock (params (manyChildren + param ("decay", "2.5"))), {} },
        { "markup from an entity", stateBlock (injectedMarkup), {} },
        { "oversized", stateBlock (params (std::string (2 << 20, ' ') + param ("decay", "2.5"))), {} },
        { "foreign root", stateBlock ("<Chorus>" + param ("decay", "2.5") + "</Chorus>"), { { "decay", 2.5f } } },
        { "unknown children", stateBlock (params ("<THING id=\"x\"/>" + param ("bogus", "1") + param ("mix", "50"))), { { "mix", 50.0f } } },
        { "duplicates: first wins", stateBlock (params (param ("mix", "10") + param ("mix", "90"))), { { "mix", 10.0f } } },
        { "nan", stateBlock (params (param ("decay", "nan") + param ("mix", "NaN"))), {} },
        { "inf", stateBlock (params (param ("decay", "inf") + param ("mix", "-inf") + param ("width", "1e999"))), {} },
        { "not a number", stateBlock (params (param ("decay", "abc") + param ("mix", "") + param ("width", "5x"))), {} },
        { "missing value", stateBlock (params ("<PARAM id=\"decay\"/>")), {} },
        { "out of range", stateBlock (params (param ("decay", "100") + param ("mix", "-5") + param ("inputGain", "1e300"))),
          { { "decay", 6.0f }, { "mix", 0.0f }, { "inputGain", 24.0f } } },
        { "choice between items", stateBlock (params (param ("pageNum", "0.7"))), { { "pageNum", 1.0f } } },
        { "choice out of range", stateBlock (params (param ("pageNum", "-4"))), {} },

        // Only the shape our states have is read; anything else refuses the whole block.
        { "processing instruction", stateBlock (params ("<?x?>" + decay)), {} },
        { "comment", stateBlock (params ("<!-- x -->" + decay)), {} },
        { "CDATA", stateBlock (params ("<![CDATA[x]]>" + decay)), {} },
        { "text in the root", stateBlock (params ("x" + decay)), {} },
        { "element inside a child", stateBlock (params ("<PARAM id=\"decay\" value=\"2.5\"><a/></PARAM>")), {} },
        { "mismatched end tag", stateBlock ("<PARAMS>" + decay + "</PARAM>"), {} },
        { "unclosed root", stateBlock ("<PARAMS>" + decay), {} },
        { "a second root", stateBlock (validXml + "<PARAMS/>"), {} },
        { "another declaration", stateBlock ("<?xml version=\"1.1\"?><PARAMS>" + decay + "</PARAMS>"), {} },
        { "white space before the declaration", stateBlock (" " + validXml), {} },
        { "duplicate attribute", stateBlock (params ("<PARAM id=\"decay\" value=\"2.5\" value=\"3\"/>")), {} },
        { "unquoted value", stateBlock (params ("<PARAM id=\"decay\" value=2.5/>")), {} },
        { "attributes run together", stateBlock (params ("<PARAM id=\"decay\"value=\"2.5\"/>")), {} },
        { "nine attributes", stateBlock (params ("<PARAM id=\"decay\" value=\"2.5\" a=\"\" b=\"\" c=\"\" d=\"\" e=\"\" f=\"\" g=\"\"/>")), {} },
        { "'<' in a value", stateBlock (params (param ("decay", "2<5"))), {} },
        { "bare ampersand", stateBlock (params (param ("decay", "2&5"))), {} },
        { "unknown entity", stateBlock (params (param ("decay", "&nbsp;2.5"))), {} },
        { "reference without ';'", stateBlock (params (param ("decay", "&#50.5"))), {} },
        { "reference to NUL", stateBlock (params (param ("decay", "&#0;2.5"))), {} },
        { "reference past Unicode", stateBlock (params (param ("decay", "&#x110000;2.5"))), {} },
        { "control character in a value", stateBlock (params (param ("decay", "2\x01.5"))), {} },
        { "text just over 64 KiB", stateBlock (padded (64 * 1024 + 1)), {} },

        // Malformed UTF-8 refuses the block (lenient decoders read overlong forms as other characters).
        { "overlong space before a value", stateBlock (params (param ("mix", "\xc0\xa0" "5"))), {} },
        { "overlong 'i' in an id", stateBlock (params (param ("m\xc1\xa9x", "5"))), {} },
        { "overlong three-byte form", besideMix ("\xe0\x80\xaf"), {} },
        { "overlong four-byte form", besideMix ("\xf0\x80\x80\xaf"), {} },
        { "surrogate", besideMix ("\xed\xa0\x80"), {} },
        { "past U+10FFFF", besideMix ("\xf4\x90\x80\x80"), {} },
        { "lead byte past U+10FFFF", besideMix ("\xf5\x80\x80\x80"), {} },
        { "four-byte sequence cut short", besideMix ("\xf0\x9f\x98" "a"), {} },
        { "continuation byte alone", besideMix ("\x80"), {} },

        // Still XML of our shape, written otherwise.
        { "text of 64 KiB", stateBlock (padded (64 * 1024)), { { "decay", 2.5f } } },
        { "references in a value", stateBlock (params (param ("decay", "&#50;.&#x35;"))), { { "decay", 2.5f } } },
        { "UTF-8 at each edge of the well-formed ranges",
          besideMix ("\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"),
          { { "mix", 5.0f } } },
        { "no declaration, other quotes and spacing, an end tag",
          stateBlock ("\n<PARAMS a='1' >\r\n\t<PARAM value = '3' id='decay' ></PARAM>\n</PARAMS >\n"), { { "decay", 3.0f } } },
    };

    // Each case starts from a new processor's defaults, overlaid with the values the case may
    // change, so a refused block expects the defaults alone.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VelmoraAudioProcessor p;
        auto expected = allValues (p);
        for (const auto& [id, value] : c.changes)
            expected[id] = value;

        p.setStateInformation (c.block.getData(), (int) c.block.getSize());

        // Every value not named in changes must still equal its default, so a partially applied
        // block fails here.
        EXPECT_EQ (allValues (p), expected);
        expectFiniteAndInRange (p);
        // The state tree keeps its PARAMS type whatever was fed in.
        EXPECT_EQ (p.apvts.state.getType().toString(), "PARAMS");

        // Still a working plug-in: it saves 27 values and processes a finite block.
        const auto again = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (save (p).getData()) + 8));
        ASSERT_NE (again, nullptr);
        EXPECT_EQ (again->getNumChildElements(), 27);

        // Prepared after the restore. One 256-sample stereo sine block is then processed, and
        // every sample must be finite.
        p.prepareToPlay (48000.0, 256);
        juce::AudioBuffer<float> buffer (2, 256);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (ch, i, std::sin ((float) i * 0.1f) * 0.5f);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
    }
}

TEST (State, SurvivesMutatedStates)
{
    // The real states of every algorithm, half of them with values of their own besides.
    std::vector<std::string> corpus;
    // For algorithms 0 to 20, even ones have every parameter set by setEverything and odd ones
    // only their algorithm, so the corpus holds both preset and custom values.
    for (int algorithm = 0; algorithm < 21; ++algorithm)
    {
        VelmoraAudioProcessor source;
        if (algorithm % 2 == 0)
            setEverything (source, algorithm);
        else
            setFromHost (source, ID::verbAlgo, (float) algorithm);
        const auto block = save (source);
        corpus.emplace_back (static_cast<const char*> (block.getData()), block.getSize());
    }

    VelmoraAudioProcessor p;
    // One processor serves every round, so each mutant is restored on top of whatever earlier
    // rounds left.
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // A fixed seed makes the mutants, and any failing round, repeat on every run.
    juce::Random random (0x5eed);
    int accepted = 0;
    constexpr int rounds = 20000;

    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE (round);
        const auto mutant = mutate (corpus, random);
        // A snapshot taken before the restore, for the refusal check below.
        const auto before = allValues (p);

        // What the reader takes, the framework's own parser reads alike (and
        // safely: its faults lie outside the shape the reader takes).
        const auto xml = parseStateBlock (mutant.getData(), (int) mutant.getSize());
        if (xml != nullptr)
        {
            ++accepted;
            // For a block the reader takes, the framework's parser must also produce an element.
            // That element must be equivalent, with attribute order counted.
            const auto reference = juce::AudioProcessor::getXmlFromBinary (mutant.getData(), (int) mutant.getSize());
            ASSERT_NE (reference, nullptr);
            ASSERT_TRUE (xml->isEquivalentTo (reference.get(), false));
        }

        restore (p, mutant);

        // A refused block must leave every value as it was. An accepted one may change them, but
        // the loop below still bounds them.
        if (xml == nullptr)
        {
            ASSERT_EQ (allValues (p), before);
        }
        for (const auto& expected : expectedParameters)
        {
            const auto value = valueOf (p, expected.id);
            ASSERT_TRUE (std::isfinite (value) && value >= expected.start && value <= expected.end) << expected.id << " " << value;
        }

        // Every hundredth round, starting with round 0, refills the buffer with the sine, since
        // processing overwrote it, and checks the output is finite: 200 blocks over the 20000
        // rounds.
        if (round % 100 == 0)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, std::sin ((float) i * 0.1f) * 0.5f);
            p.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
        }
    }

    // The mutants reach both the reader's refusals and what it takes.
    EXPECT_GT (accepted, rounds / 10);
    // The bounds are 2000 and 18000 accepted blocks out of 20000.
    EXPECT_LT (accepted, rounds * 9 / 10);
}
