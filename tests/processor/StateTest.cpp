#include "ProcessorProbe.h"
#include "support/ParameterTable.h"
#include "support/PresetValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

namespace
{
using Values = std::map<juce::String, float>;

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
    juce::MemoryBlock block;
    block.append ("VC2!", 4);
    const auto littleEndian = juce::ByteOrder::swapIfBigEndian ((juce::uint32) length);
    block.append (&littleEndian, 4);
    block.append (text.data(), text.size());
    block.append ("", 1);
    return block;
}

juce::MemoryBlock stateBlock (const std::string& text)
{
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
    setFromHost (p, "verbAlgo", (float) algorithm);
    for (size_t i = 1; i < expectedParameters.size(); ++i)
    {
        const auto& e = expectedParameters[i];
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
} // namespace

TEST (State, SavedBlockFormat)
{
    VelmoraAudioProcessor p;
    const auto block = save (p);
    const auto* bytes = static_cast<const char*> (block.getData());
    ASSERT_GT (block.getSize(), 9u);

    EXPECT_EQ (std::string (bytes, 4), "VC2!");
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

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
        EXPECT_EQ ((float) child->getDoubleAttribute ("value"), valueOf (p, expected.id));
    }
}

TEST (State, SavesTheValueTheChainReadsForAHostsNaN)
{
    VelmoraAudioProcessor p;
    for (const auto* id : { "decay", "mix" })
        p.apvts.getParameter (id)->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());

    const auto block = save (p);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    for (const auto* id : { "decay", "mix" })
        EXPECT_EQ ((float) xml->getChildByAttribute ("id", id)->getDoubleAttribute ("value"), p.readParameter (id)) << id;
    EXPECT_EQ (p.readParameter ("decay"), 1.5f);
    EXPECT_EQ (p.readParameter ("mix"), 100.0f);
}

TEST (State, RestoresExactlyIntoAnyInstance)
{
    // The saved algorithm differs from, or equals, the receiving instance's.
    const struct
    {
        int savedAlgorithm, receivingAlgorithm;
    } cases[] = { { 6, 1 }, { 0, 20 }, { 20, 0 }, { 13, 13 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.savedAlgorithm) + " into " + juce::String (c.receivingAlgorithm));
        VelmoraAudioProcessor source, target;
        setEverything (source, c.savedAlgorithm);
        setFromHost (target, "verbAlgo", (float) c.receivingAlgorithm);
        const auto block = save (source);

        restore (target, block);

        EXPECT_EQ (allValues (target), allValues (source));
        EXPECT_EQ (save (target), block);
    }
}

TEST (State, RestoringItsOwnStateChangesNothing)
{
    VelmoraAudioProcessor p;
    setEverything (p, 9);
    const auto before = allValues (p);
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
    setFromHost (p, "mix", 20.0f);
    restore (p, stateBlock (params (param ("verbAlgo", "6") + param ("outputGain", "-3"))));

    EXPECT_EQ (valueOf (p, "verbAlgo"), 6.0f);
    EXPECT_EQ (valueOf (p, "outputGain"), -3.0f);
    EXPECT_EQ (valueOf (p, "mix"), 20.0f);
    for (const auto& expected : expectedParameters)
    {
        if (expected.setByPresets)
        {
            EXPECT_FLOAT_EQ (valueOf (p, expected.id), presetValue (algorithmPresets[6], expected.id)) << expected.id;
        }
    }
}

TEST (State, HostileBlocks)
{
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";

    std::string manyChildren;
    for (int i = 0; i < 5000; ++i)
        manyChildren += "<x/>";

    const auto injectedMarkup = "<!DOCTYPE PARAMS [<!ENTITY a \"<PARAM id='mix' value='5'/>\">]><PARAMS>&a;</PARAMS>";

    const auto validXml = params (param ("decay", "2.5"));
    const auto valid = stateBlock (validXml);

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
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VelmoraAudioProcessor p;
        auto expected = allValues (p);
        for (const auto& [id, value] : c.changes)
            expected[id] = value;

        p.setStateInformation (c.block.getData(), (int) c.block.getSize());

        EXPECT_EQ (allValues (p), expected);
        expectFiniteAndInRange (p);
        EXPECT_EQ (p.apvts.state.getType().toString(), "PARAMS");

        // Still a working plug-in: it saves 27 values and processes a finite block.
        const auto again = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (save (p).getData()) + 8));
        ASSERT_NE (again, nullptr);
        EXPECT_EQ (again->getNumChildElements(), 27);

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
