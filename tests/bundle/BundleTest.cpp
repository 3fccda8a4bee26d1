#include "support/ParameterTable.h"
#include "support/PresetValues.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <cmath>
#include <functional>
#include <thread>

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

    // The plug-in's own state, out of the host's saved state: the parameter
    // values the plug-in holds, whether or not it told the host about them.
    static std::unique_ptr<juce::XmlElement> pluginState (juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock hostState;
        instance.getStateInformation (hostState);
        const auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        juce::MemoryBlock component;
        if (head == nullptr || head->getChildByName ("IComponent") == nullptr
            || ! component.fromBase64Encoding (head->getChildByName ("IComponent")->getAllSubText()))
            return {};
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
        setFromHost (*instance, "mix", 40.0f);
        setFromHost (*instance, "colorAir", 70.0f);
        setFromHost (*instance, "verbAlgo", (float) k);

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
        EXPECT_NEAR (valueOf (*instance, "verbAlgo"), (float) k, 1e-4);
        instance->releaseResources();
    }
}

TEST_F (Bundle, StateRoundTripIntoAnotherAlgorithm)
{
    const auto source = load();
    setFromHost (*source, "verbAlgo", 6.0f);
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

    const auto sourceState = pluginState (*source), targetState = pluginState (*target);
    ASSERT_NE (targetState, nullptr);
    EXPECT_TRUE (targetState->isEquivalentTo (sourceState.get(), false));
}

TEST_F (Bundle, BusLayouts)
{
    using Set = juce::AudioChannelSet;
    const struct
    {
        const char* name;
        Set input, output;
        bool accepted;
    } cases[] = {
        { "stereo in, stereo out", Set::stereo(), Set::stereo(), true },
        { "mono in, stereo out", Set::mono(), Set::stereo(), true },
        { "stereo in, mono out", Set::stereo(), Set::mono(), false },
        { "mono in, mono out", Set::mono(), Set::mono(), false },
        { "5.1 in, stereo out", Set::create5point1(), Set::stereo(), false },
    };

    const auto instance = load();
    for (const auto& c : cases)
    {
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

juce::AudioBuffer<float> noiseBurst (int length, int from, int to, float level)
{
    juce::AudioBuffer<float> b (2, length);
    b.clear();
    juce::Random random (7);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = from; i < to; ++i)
            b.setSample (ch, i, level * (2.0f * random.nextFloat() - 1.0f));
    return b;
}

double energy (const juce::AudioBuffer<float>& b, int from, int to)
{
    double sum = 0.0;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = from; i < to; ++i)
            sum += (double) b.getSample (ch, i) * b.getSample (ch, i);
    return sum;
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

    for (const auto* id : { "decay", "diffusion", "dampingHiFreq", "dampingHiMult", "dampingLoFreq", "dampingLoMult",
                            "width", "modRate", "modDepth", "earlySend", "earlyLvl", "lateLvl" })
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

TEST_F (Bundle, TailEndsWithinTheReportedLength)
{
    // The longest tail the knobs allow, every gain at its top, after a full-scale burst.
    const auto instance = load();
    const auto rate = 48000;
    for (const auto& [id, value] : std::initializer_list<std::pair<const char*, float>> {
             { "roomSize", 0.0f }, { "decay", 6.0f }, { "preDelay", 250.0f }, { "diffusion", 100.0f },
             { "dampingHiMult", 0.0f }, { "dampingLoMult", 0.0f }, { "dampingHiFreq", 20000.0f },
             { "eqHiCut", 20000.0f }, { "eqLoCut", 20.0f }, { "modDepth", 100.0f }, { "modRate", 0.02f },
             { "inputGain", 24.0f }, { "outputGain", 24.0f }, { "colorAir", 100.0f }, { "colorWarmth", 100.0f } })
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
