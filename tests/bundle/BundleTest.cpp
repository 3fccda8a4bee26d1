#include "support/ParameterTable.h"
#include "support/PresetValues.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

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
    EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);
    EXPECT_EQ (instance->getLatencySamples(), 0);
    EXPECT_TRUE (instance->hasEditor());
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

TEST_F (Bundle, ChoosingAnAlgorithm)
{
    for (const int k : { 0, 6, 14, 20 })
    {
        const auto& row = algorithmPresets[(size_t) k];
        SCOPED_TRACE (row.name);
        const auto instance = load();
        setFromHost (*instance, "mix", 40.0f);
        setFromHost (*instance, "colorAir", 70.0f);
        setFromHost (*instance, "verbAlgo", (float) k);

        // JUCE 7's VST3 client does not report changes made while it applies a
        // host's change, so the preset's values show in the plug-in's state.
        const auto state = pluginState (*instance);
        ASSERT_NE (state, nullptr);
        for (const auto& p : expectedParameters)
        {
            const auto value = (float) state->getChildByAttribute ("id", p.id)->getDoubleAttribute ("value");
            if (p.setByPresets)
            {
                EXPECT_FLOAT_EQ (value, presetValue (row, p.id)) << p.id;
            }
        }
        EXPECT_EQ (state->getChildByAttribute ("id", "verbAlgo")->getDoubleAttribute ("value"), k);
        EXPECT_EQ (state->getChildByAttribute ("id", "mix")->getDoubleAttribute ("value"), 40.0);
        EXPECT_EQ (state->getChildByAttribute ("id", "colorAir")->getDoubleAttribute ("value"), 70.0);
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
// Renders `input` (stereo) through the instance in 512-sample blocks.
juce::AudioBuffer<float> renderThrough (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input)
{
    juce::AudioBuffer<float> output (input), block (2, 512);
    juce::MidiBuffer midi;
    for (int start = 0; start < output.getNumSamples(); start += 512)
    {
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
} // namespace

TEST_F (Bundle, ImpulseResponseHasAPlausibleTail)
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
