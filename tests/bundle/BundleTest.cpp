#include "support/AllocationProbe.h"
#include "support/Buffers.h"
#include "support/BusLayouts.h"
#include "support/ParameterTable.h"
#include "support/PresetValues.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Loads the built bundle as a VST3 host does.
class Bundle : public ::testing::Test
{
protected:
    static juce::PluginDescription description()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, juce::File (VELMORA_VST3_BUNDLE).getLinkedTarget().getFullPathName());
        if (types.size() != 1)
            throw std::runtime_error ("the bundle holds " + std::to_string (types.size()) + " plug-ins");
        return *types[0];
    }

    static std::unique_ptr<juce::AudioPluginInstance> load()
    {
        juce::VST3PluginFormat format;
        juce::String error;
        auto instance = format.createInstanceFromDescription (description(), 48000.0, 512, error);
        if (instance == nullptr)
            throw std::runtime_error (error.toStdString());
        return instance;
    }

    // The component state within the host's saved state: the plug-in's state
    // block followed by the framework's private-data trailer.
    static juce::MemoryBlock componentState (juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock hostState;
        instance.getStateInformation (hostState);
        const auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        juce::MemoryBlock component;
        if (head == nullptr || head->getChildByName ("IComponent") == nullptr
            || ! component.fromBase64Encoding (head->getChildByName ("IComponent")->getAllSubText()))
            return {};
        return component;
    }

    // Hands the plug-in any component state, as a host restoring a project does.
    static void setComponentState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& component)
    {
        juce::XmlElement head ("VST3PluginState");
        head.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
        juce::MemoryBlock hostState;
        juce::AudioProcessor::copyXmlToBinary (head, hostState);
        instance.setStateInformation (hostState.getData(), (int) hostState.getSize());
    }

    // The plug-in's own state, out of the host's saved state: the parameter
    // values the plug-in holds, whether or not it told the host about them.
    static std::unique_ptr<juce::XmlElement> pluginState (juce::AudioPluginInstance& instance)
    {
        const auto component = componentState (instance);
        return juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
    }

    static float normalised (const ExpectedParameter& p, float value) { return (value - p.start) / (p.end - p.start); }

    static float valueOf (juce::AudioPluginInstance& instance, const char* id)
    {
        for (size_t i = 0; i < expectedParameters.size(); ++i)
            if (juce::String (expectedParameters[i].id) == id)
            {
                const auto& p = expectedParameters[i];
                return p.start + instance.getParameters()[(int) i]->getValue() * (p.end - p.start);
            }
        throw std::invalid_argument (id);
    }

    static void setFromHost (juce::AudioPluginInstance& instance, const char* id, float value)
    {
        for (size_t i = 0; i < expectedParameters.size(); ++i)
            if (juce::String (expectedParameters[i].id) == id)
                instance.getParameters()[(int) i]->setValueNotifyingHost (normalised (expectedParameters[i], value));
    }
};
} // namespace

TEST_F (Bundle, Identity)
{
    const auto d = description();
    EXPECT_EQ (d.name, "Velmora");
    EXPECT_EQ (d.manufacturerName, "Tarnwick");
    EXPECT_EQ (d.version, "1.3.0");
    EXPECT_EQ (d.category, "Fx");
    EXPECT_FALSE (d.isInstrument);

    const auto instance = load();
    EXPECT_EQ (instance->getName(), "Velmora");
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_EQ (instance->getTailLengthSeconds(), 40.0);
    EXPECT_EQ (instance->getLatencySamples(), 0);
    EXPECT_TRUE (instance->hasEditor());

    // The plug-in's one program, as a host reads it from the unit information
    // (the format's validator fails a program without a name).
    struct : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    instance->getExtensions (visitor);
    auto* component = visitor.component;
    ASSERT_NE (component, nullptr);
    Steinberg::Vst::IUnitInfo* units = nullptr;
    ASSERT_EQ (component->queryInterface (Steinberg::Vst::IUnitInfo::iid, reinterpret_cast<void**> (&units)), Steinberg::kResultOk);
    Steinberg::Vst::ProgramListInfo list {};
    Steinberg::Vst::String128 name {};
    EXPECT_EQ (units->getProgramListCount(), 1);
    ASSERT_EQ (units->getProgramListInfo (0, list), Steinberg::kResultTrue);
    EXPECT_EQ (list.programCount, 1);
    ASSERT_EQ (units->getProgramName (list.id, 0, name), Steinberg::kResultTrue);
    EXPECT_EQ (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name))), "Default");
    units->release();
}

TEST_F (Bundle, ParametersAsTheHostSeesThem)
{
    const auto instance = load();
    const auto& parameters = instance->getParameters();
    ASSERT_EQ (parameters.size(), (int) expectedParameters.size() + 1);
    EXPECT_EQ (instance->getBypassParameter(), parameters.getLast());

    for (size_t i = 0; i < expectedParameters.size(); ++i)
    {
        const auto& expected = expectedParameters[i];
        SCOPED_TRACE (expected.id);
        auto* parameter = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameters[(int) i]);
        ASSERT_NE (parameter, nullptr);

        // The host knows a parameter by a hash of its identifier, top bit cleared.
        const auto hash = static_cast<juce::uint32> (juce::String (expected.id).hashCode()) & 0x7fffffffu;
        EXPECT_EQ (parameter->getParameterID(), juce::String (hash));
        EXPECT_EQ (parameter->getName (100), expected.name);
        EXPECT_EQ (parameter->getLabel(), "");
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_NEAR (parameter->getDefaultValue(), normalised (expected, expected.defaultValue), 1e-6);

        if (expected.choices > 0)
        {
            EXPECT_EQ (parameter->getNumSteps(), expected.choices);
            for (int k = 0; k < expected.choices; ++k)
            {
                const auto text = parameter->getText ((float) k / (float) (expected.choices - 1), 100);
                EXPECT_EQ (text, expected.choices == 21 ? algorithmNames[(size_t) k] : (k == 0 ? "Front" : "Advanced"));
            }
        }
        else
        {
            EXPECT_FLOAT_EQ (parameter->getText (0.0f, 100).getFloatValue(), expected.start);
            EXPECT_FLOAT_EQ (parameter->getText (1.0f, 100).getFloatValue(), expected.end);
            EXPECT_NEAR (parameter->getText (0.5f, 100).getFloatValue(), (expected.start + expected.end) * 0.5f, 1e-4 * expected.end);
        }
    }
}

TEST_F (Bundle, FreshInstanceHoldsRowOne)
{
    const auto instance = load();
    for (const auto& expected : expectedParameters)
    {
        const auto wanted = expected.setByPresets ? presetValue (algorithmPresets[1], expected.id) : expected.defaultValue;
        EXPECT_NEAR (valueOf (*instance, expected.id), wanted, 1e-5 * (expected.end - expected.start)) << expected.id;
    }
}

TEST_F (Bundle, ChoosingAnAlgorithmFromTheHost)
{
    for (const int k : { 0, 6, 14, 20 })
    {
        const auto& row = algorithmPresets[(size_t) k];
        SCOPED_TRACE (row.name);
        const auto instance = load();
        instance->prepareToPlay (48000.0, 512);
        setFromHost (*instance, ID::mix, 40.0f);
        setFromHost (*instance, ID::colorAir, 70.0f);
        setFromHost (*instance, ID::verbAlgo, (float) k);

        // The plug-in learns of the change inside the host's own call, where
        // JUCE's client passes on nothing the plug-in says; it tells the host
        // the preset's values again from its message thread.
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        for (int i = 0; i < 4; ++i)
        {
            block.clear();
            instance->processBlock (block, midi);
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

        const auto state = pluginState (*instance);
        ASSERT_NE (state, nullptr);
        for (const auto& p : expectedParameters)
            if (p.setByPresets)
            {
                const auto inPlugin = (float) state->getChildByAttribute ("id", p.id)->getDoubleAttribute ("value");
                EXPECT_FLOAT_EQ (inPlugin, presetValue (row, p.id)) << p.id;
                EXPECT_NEAR (valueOf (*instance, p.id), presetValue (row, p.id), 1e-5 * (p.end - p.start)) << p.id << " as the host sees it";
            }
        EXPECT_EQ (state->getChildByAttribute ("id", "verbAlgo")->getDoubleAttribute ("value"), k);
        EXPECT_EQ (state->getChildByAttribute ("id", "mix")->getDoubleAttribute ("value"), 40.0);
        EXPECT_EQ (state->getChildByAttribute ("id", "colorAir")->getDoubleAttribute ("value"), 70.0);
        EXPECT_NEAR (valueOf (*instance, ID::verbAlgo), (float) k, 1e-4);
        instance->releaseResources();
    }
}

TEST_F (Bundle, StateRoundTripIntoAnotherAlgorithm)
{
    const auto source = load();
    source->getBypassParameter()->setValueNotifyingHost (1.0f);
    setFromHost (*source, ID::verbAlgo, 6.0f);
    for (size_t i = 1; i < expectedParameters.size(); ++i)
    {
        const auto& p = expectedParameters[i];
        setFromHost (*source, p.id, p.choices > 0 ? 1.0f : p.start + (p.end - p.start) * (0.1f + 0.03f * (float) i));
    }
    juce::MemoryBlock saved;
    source->getStateInformation (saved);

    const auto target = load();
    target->setStateInformation (saved.getData(), (int) saved.getSize());

    for (size_t i = 0; i < expectedParameters.size(); ++i)
        EXPECT_NEAR (target->getParameters()[(int) i]->getValue(), source->getParameters()[(int) i]->getValue(), 1e-6)
            << expectedParameters[i].id;
    // The framework keeps its bypass in its private data after our state.
    EXPECT_EQ (target->getBypassParameter()->getValue(), 1.0f);

    const auto sourceState = pluginState (*source), targetState = pluginState (*target);
    ASSERT_NE (targetState, nullptr);
    EXPECT_TRUE (targetState->isEquivalentTo (sourceState.get(), false));
}

TEST_F (Bundle, BusLayouts)
{
    const auto instance = load();
    for (const auto& c : busLayoutCases())
    {
        // In VST3 a host switches a bus off whatever the plug-in says.
        if (c.input.isDisabled())
            continue;

        SCOPED_TRACE (c.name);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (instance->checkBusesLayoutSupported (layout), c.accepted);
    }
}

namespace
{
// Renders `input` (stereo) through the instance in 512-sample blocks; `beforeBlock`
// may act as the host does between blocks.
juce::AudioBuffer<float> renderThrough (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input,
                                        const std::function<void (int start)>& beforeBlock = {})
{
    juce::AudioBuffer<float> output (input), block (2, 512);
    juce::MidiBuffer midi;
    for (int start = 0; start < output.getNumSamples(); start += 512)
    {
        if (beforeBlock)
            beforeBlock (start);
        const auto n = juce::jmin (512, output.getNumSamples() - start);
        block.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, output, ch, start, n);
        instance.processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, start, block, ch, 0, n);
    }
    return output;
}

// The same on a thread of its own: the late reverb's noise sequence belongs
// to the thread, so every such render hears the same noise.
juce::AudioBuffer<float> renderOnFreshThread (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input,
                                              const std::function<void (int start)>& beforeBlock = {})
{
    juce::AudioBuffer<float> output;
    std::thread audio ([&] { output = renderThrough (instance, input, beforeBlock); });
    audio.join();
    return output;
}

// Noise within ±level from `from` to `to`, silence around it.
juce::AudioBuffer<float> noiseBurst (int length, int from, int to, float level)
{
    auto b = makeNoise (length, level);
    for (int ch = 0; ch < 2; ++ch)
    {
        b.clear (ch, 0, from);
        b.clear (ch, to, length - to);
    }
    return b;
}
} // namespace

TEST_F (Bundle, ImpulseResponseIsWetOnlyWithAPlausibleTail)
{
    const auto instance = load();
    const auto rate = 48000;
    instance->prepareToPlay (rate, 512);

    // The impulse once the levels have risen from the first block's silence.
    const auto onset = rate / 10, length = 4 * rate;
    juce::AudioBuffer<float> input (2, length);
    input.clear();
    input.setSample (0, onset, 1.0f);
    input.setSample (1, onset, 1.0f);
    const auto ir = renderThrough (*instance, input);
    instance->releaseResources();

    // At full mix (the default) the reverb must not bring the dry track back on
    // an aux return: the impulse's own sample is silent, and the first 2 ms are a
    // small part of the response.
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (ir.getSample (ch, onset), 0.0f) << "channel " << ch;
    EXPECT_LT (energy (ir, onset, onset + rate / 500), 0.1 * energy (ir, onset, length));

    // Energy decay by backward integration; the slope from -5 to -35 dB gives the decay time.
    std::vector<double> remaining ((size_t) length + 1, 0.0);
    for (int i = length - 1; i >= onset; --i)
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto x = (double) ir.getSample (ch, i);
            ASSERT_TRUE (std::isfinite (x));
            remaining[(size_t) i] += x * x + (ch == 0 ? remaining[(size_t) i + 1] : 0.0);
        }
    const auto total = remaining[(size_t) onset];
    ASSERT_GT (total, 0.0);
    const auto timeToDb = [&] (double db)
    {
        int i = onset;
        while (i < length && 10.0 * std::log10 (remaining[(size_t) i] / total) > db)
            ++i;
        return (double) (i - onset) / rate;
    };
    const auto decayTime = 2.0 * (timeToDb (-35.0) - timeToDb (-5.0));

    // "Classic Room M" asks for 1.2 s.
    EXPECT_GT (decayTime, 0.4);
    EXPECT_LT (decayTime, 3.0);
    EXPECT_LT (ir.getMagnitude (0, length), 1.2f);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_GT (ir.getRMSLevel (ch, onset + rate / 4, rate / 4), 1e-5f) << "a tail on channel " << ch;
}

TEST_F (Bundle, ProcessesMonoInStereoOut)
{
    const auto instance = load();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (instance->setBusesLayout (layout));
    instance->prepareToPlay (44100.0, 512);

    juce::AudioBuffer<float> input (2, 44100);
    input.clear();
    juce::Random random (5);
    for (int i = 0; i < 44100; ++i)
        input.setSample (0, i, random.nextFloat() - 0.5f);
    const auto output = renderThrough (*instance, input);
    instance->releaseResources();

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 44100; ++i)
            ASSERT_TRUE (std::isfinite (output.getSample (ch, i)));

    // The one input channel feeds both sides of the reverb.
    const auto left = output.getRMSLevel (0, 0, 44100), right = output.getRMSLevel (1, 0, 44100);
    EXPECT_GT (left, 0.01f);
    EXPECT_NEAR (right / left, 1.0f, 0.25f);
}

TEST_F (Bundle, SmallReverbMovesFromTheHostKeepTheTail)
{
    // A 1 % move of one knob while the tail rings must change the tail by a
    // knob's worth, not start the reverb over.
    const auto rate = 48000, nudgeAt = 94 * 512, window = rate / 20; // a block start, a second in
    const auto input = noiseBurst (nudgeAt + 4 * window, rate / 10, rate / 2, 0.5f);

    // Each render in an instance of its own; only the nudge differs.
    const auto renderNudging = [&] (const char* id)
    {
        const auto instance = load();
        instance->prepareToPlay (rate, 512);
        juce::AudioProcessorParameter* knob = nullptr;
        for (size_t i = 0; i < expectedParameters.size(); ++i)
            if (id != nullptr && juce::String (expectedParameters[i].id) == id)
                knob = instance->getParameters()[(int) i];
        auto output = renderOnFreshThread (*instance, input, [&] (int start)
        {
            if (start == nudgeAt && knob != nullptr)
                knob->setValueNotifyingHost (knob->getValue() + (knob->getValue() < 0.99f ? 0.01f : -0.01f));
        });
        instance->releaseResources();
        return output;
    };
    const auto unchanged = renderNudging (nullptr);

    for (const auto* id : movingReverbKnobs)
    {
        SCOPED_TRACE (id);
        const auto nudged = renderNudging (id);

        for (int from = nudgeAt; from < nudgeAt + 4 * window; from += window)
        {
            const auto db = 10.0 * std::log10 (energy (nudged, from, from + window) / energy (unchanged, from, from + window));
            EXPECT_LT (std::abs (db), 1.0) << "at " << from;
        }
    }
}

TEST_F (Bundle, FastCutoffMovesFromTheHostStayWithinTheLevelsOfTheirSettings)
{
    // Over full-scale noise the host drops EQ Lo-Cut from its top to its bottom
    // for one block, then sets Lo-Cut about 110 Hz and Hi-Cut 1000 Hz, and back,
    // over and over. The engine's wet signal is the same in every render, so
    // the peaks compare the EQ's glides with its settings held.
    struct Setting
    {
        float lo, hi;
    };
    const Setting top { 1000.0f, 12000.0f }, bottom { 20.0f, 12000.0f }, after { 110.0f, 1000.0f };
    const auto rate = 48000, settle = 40 * 512;
    const auto input = makeNoise (settle + 4 * 13 * 512, 1.0f);

    const auto peakWith = [&] (const std::function<Setting (int block)>& settingAt)
    {
        const auto instance = load();
        const auto set = [&] (Setting s)
        {
            setFromHost (*instance, ID::eqLoCut, s.lo);
            setFromHost (*instance, ID::eqHiCut, s.hi);
        };
        set (settingAt (0));
        instance->prepareToPlay (rate, 512);
        const auto output = renderOnFreshThread (*instance, input, [&] (int start) { set (settingAt (start / 512)); });
        instance->releaseResources();
        return output.getMagnitude (settle, output.getNumSamples() - settle);
    };

    const auto moving = peakWith ([&] (int block)
    {
        const auto step = std::max (0, block - settle / 512) % 13;
        return step < 6 ? top : step == 6 ? bottom : after;
    });
    auto level = 0.0f;
    for (const auto setting : { top, bottom, after })
        level = std::max (level, peakWith ([&] (int) { return setting; }));

    // The same allowance as for the stage alone; the biquad redesigned at
    // every step of the glide went to nine times the level here.
    EXPECT_LE (moving, 1.1f * level);
}

TEST_F (Bundle, TailEndsWithinTheReportedLength)
{
    // The longest tail the knobs allow, every gain at its top, after a full-scale burst.
    const auto instance = load();
    const auto rate = 48000;
    for (const auto& [id, value] : std::initializer_list<std::pair<const char*, float>> {
             { ID::roomSize, 0.0f }, { ID::decay, 6.0f }, { ID::preDelay, 250.0f }, { ID::diffusion, 100.0f },
             { ID::dampingHiMult, 0.0f }, { ID::dampingLoMult, 0.0f }, { ID::dampingHiFreq, 20000.0f },
             { ID::eqHiCut, 20000.0f }, { ID::eqLoCut, 20.0f }, { ID::modDepth, 100.0f }, { ID::modRate, 0.02f },
             { ID::inputGain, 24.0f }, { ID::outputGain, 24.0f }, { ID::colorAir, 100.0f }, { ID::colorWarmth, 100.0f } })
        setFromHost (*instance, id, value);
    instance->prepareToPlay (rate, 512);

    const auto tail = instance->getTailLengthSeconds();
    const auto burstEnd = rate;
    const auto output = renderThrough (*instance, noiseBurst (burstEnd + (int) (tail + 2.0) * rate, 0, burstEnd, 1.0f));
    instance->releaseResources();

    int lastLoud = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < output.getNumSamples(); ++i)
        {
            ASSERT_TRUE (std::isfinite (output.getSample (ch, i)));
            if (std::abs (output.getSample (ch, i)) > juce::Decibels::decibelsToGain (-90.0f))
                lastLoud = std::max (lastLoud, i);
        }
    EXPECT_GT (lastLoud, burstEnd + rate) << "a tail at all";
    EXPECT_LT ((double) (lastLoud - burstEnd) / rate, tail) << "seconds above -90 dBFS after the burst";
}

TEST_F (Bundle, AllocatesNothingInSteadyBlocks)
{
    const auto instance = load();
    instance->prepareToPlay (48000.0, 512);

    // Past the first blocks, which apply the settings and start the glides.
    juce::Random random (7);
    juce::AudioBuffer<float> block (2, 48000);
    const auto fill = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (ch, i, random.nextFloat() - 0.5f);
    };
    fill();
    renderThrough (*instance, block);

    // The host's side of the call allocates nothing either: every count is the plug-in's.
    block.setSize (2, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < 200; ++i)
    {
        fill();
        allocations::ScopedCount heap;
        instance->processBlock (block, midi);
        ASSERT_EQ (heap.count(), 0) << "block " << i;
    }
}

namespace
{
juce::MemoryBlock textStateBlock (const std::string& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.write ("VC2!", 4);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return block;
}

juce::MemoryBlock fromHex (const char* hex)
{
    juce::MemoryBlock block;
    block.loadFromHexString (hex);
    return block;
}

// The framework's trailer after the plug-in's state: an int64 0, the private
// data, an int64 holding its size, and "JUCEPrivateData".
constexpr size_t trailerTail = 8 + 15;

juce::MemoryBlock withTrailerSize (juce::MemoryBlock component, juce::int64 size)
{
    const auto littleEndian = juce::ByteOrder::swapIfBigEndian ((juce::uint64) size);
    component.copyFrom (&littleEndian, (int) (component.getSize() - trailerTail), 8);
    return component;
}

// A trailer of true size around other private data.
juce::MemoryBlock withPrivateData (const juce::MemoryBlock& component, const juce::MemoryBlock& privateData)
{
    juce::int64 size = 0;
    std::memcpy (&size, static_cast<const char*> (component.getData()) + component.getSize() - trailerTail, 8);
    const auto stateBytes = component.getSize() - trailerTail - (size_t) juce::ByteOrder::swapIfBigEndian (size) - 8;

    juce::MemoryBlock result;
    juce::MemoryOutputStream out (result, false);
    out.write (component.getData(), stateBytes);
    out.writeInt64 (0);
    out << privateData;
    out.writeInt64 ((juce::int64) privateData.getSize());
    out.write ("JUCEPrivateData", 15);
    return result;
}
} // namespace

TEST_F (Bundle, HostileComponentStates)
{
    // A real state, of another algorithm and values than a fresh instance's.
    const auto source = load();
    setFromHost (*source, ID::verbAlgo, 6.0f);
    setFromHost (*source, ID::mix, 30.0f);
    const auto real = componentState (*source);
    ASSERT_GT (real.getSize(), trailerTail + 8);

    // Both just under a megabyte, the framework parser's bound in earlier builds.
    std::string entities = "<PARAMS><PARAM id=\"decay\" value=\"";
    for (int i = 0; i < 209000; ++i)
        entities += "&amp;";
    entities += "\"/></PARAMS>";

    std::string nested;
    for (int i = 0; i < 250; ++i)
        nested += "<a>";
    nested += "</" + std::string (1000000, ' ');

    // The framework's reader of private data trusts the counts in it.
    juce::MemoryOutputStream manyProperties;
    manyProperties.writeString ("JUCEPrivateData");
    manyProperties.writeCompressedInt (0x7fffffff);

    const struct
    {
        const char* name;
        juce::MemoryBlock component;
    } cases[] = {
        { "processing instruction inside the root", fromHex ("564332210e0000003c413e3c3f783f3e783c2f413e00") },
        { "character reference cut off", fromHex ("56433221070000003c503e26237800") },
        { "a megabyte of entities", textStateBlock (entities) },
        { "250 nested elements closed by a bare '</', then white space", textStateBlock (nested) },
        { "trailer size far beyond the block", withTrailerSize (real, 0x7ffffff0) },
        { "trailer size beyond the block", withTrailerSize (real, 100000) },
        { "negative trailer size", withTrailerSize (real, -100) },
        { "private data asking for 2^31 - 1 properties", withPrivateData (real, manyProperties.getMemoryBlock()) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto instance = load();
        instance->prepareToPlay (48000.0, 512);
        const auto values = [&]
        {
            std::vector<float> v;
            for (auto* parameter : instance->getParameters())
                v.push_back (parameter->getValue());
            return v;
        };
        const auto valuesBefore = values();
        const auto stateBefore = pluginState (*instance);

        setComponentState (*instance, c.component);

        EXPECT_EQ (values(), valuesBefore);
        const auto stateAfter = pluginState (*instance);
        ASSERT_NE (stateAfter, nullptr);
        EXPECT_TRUE (stateAfter->isEquivalentTo (stateBefore.get(), false));

        juce::AudioBuffer<float> block (2, 512);
        for (int i = 0; i < 512; ++i)
            block.setSample (0, i, std::sin ((float) i * 0.1f) * 0.5f);
        block.copyFrom (1, 0, block, 0, 0, 512);
        const auto output = renderThrough (*instance, block);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE (std::isfinite (output.getSample (ch, i)));
    }
}
