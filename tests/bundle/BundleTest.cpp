#include "DirectHost.h"
#include "support/AllocationProbe.h"
#include "support/Buffers.h"
#include "support/BusLayouts.h"
#include "support/ParameterTable.h"
#include "support/PresetValues.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <tuple>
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

    static size_t indexOf (const char* id)
    {
        for (size_t i = 0; i < expectedParameters.size(); ++i)
            if (juce::String (expectedParameters[i].id) == id)
                return i;
        throw std::invalid_argument (id);
    }

    static float valueOf (juce::AudioPluginInstance& instance, const char* id)
    {
        const auto i = indexOf (id);
        const auto& p = expectedParameters[i];
        return p.start + instance.getParameters()[(int) i]->getValue() * (p.end - p.start);
    }

    // As the host's user sets it: on the host's UI thread.
    static void setFromHost (juce::AudioPluginInstance& instance, const char* id, float value)
    {
        const auto i = indexOf (id);
        instance.getParameters()[(int) i]->setValueNotifyingHost (normalised (expectedParameters[i], value));
    }

    // An instance with every part of the chain that glides or steps at work:
    // the deepest modulation at a fast rate, warmth, air and the ducker, and all
    // four cut filters, which glide after each prepare from where it leaves them.
    static std::unique_ptr<juce::AudioPluginInstance> loadBusy()
    {
        auto instance = load();
        for (const auto& [id, value] : std::initializer_list<std::pair<const char*, float>> {
                 { ID::modDepth, 100.0f }, { ID::modRate, 5.0f }, { ID::colorWarmth, 70.0f }, { ID::colorAir, 80.0f },
                 { ID::focusStrength, 50.0f }, { ID::inLoCut, 150.0f }, { ID::inHiCut, 9000.0f },
                 { ID::eqLoCut, 100.0f }, { ID::eqHiCut, 10000.0f }, { ID::mix, 70.0f } })
            setFromHost (*instance, id, value);
        return instance;
    }

    static Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& instance)
    {
        struct : juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
            Steinberg::Vst::IComponent* component = nullptr;
        } visitor;
        instance.getExtensions (visitor);
        return visitor.component;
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
    auto* component = componentOf (*instance);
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

TEST_F (Bundle, FreshInstanceHoldsRowOneAndTheDefaultsItDeclares)
{
    const auto instance = load();
    for (size_t i = 0; i < expectedParameters.size(); ++i)
    {
        const auto& expected = expectedParameters[i];
        const auto wanted = expected.setByPresets ? presetValue (algorithmPresets[1], expected.id) : expected.defaultValue;
        EXPECT_NEAR (valueOf (*instance, expected.id), wanted, 1e-5 * (expected.end - expected.start)) << expected.id;
        const auto* hosted = instance->getParameters()[(int) i];
        EXPECT_EQ (hosted->getValue(), hosted->getDefaultValue()) << expected.id;
    }
}

namespace
{
namespace vst = Steinberg::Vst;
using direct::Instance;

// Process calls made straight to the plug-in's audio processor, as a host makes
// them: a silent block, a context that says whether the transport plays, the
// host's parameter changes in and the plug-in's own changes out.
class DirectProcessor
{
public:
    explicit DirectProcessor (vst::IComponent& component)
    {
        if (component.queryInterface (vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor)) != Steinberg::kResultOk)
            throw std::runtime_error ("no IAudioProcessor");
    }

    ~DirectProcessor() { processor->release(); }

    std::map<vst::ParamID, double> process (bool playing, const std::map<vst::ParamID, double>& changesIn = {})
    {
        std::vector<direct::ParameterChanges::Point> points;
        for (const auto& [id, value] : changesIn)
            points.push_back ({ id, 0, value });
        direct::ParameterChanges input (points), output;
        float* const channels[] = { samples.data(), samples.data() + blockSize };
        EXPECT_EQ (direct::process (*processor, channels, channels, blockSize, &input, &output, playing), Steinberg::kResultTrue);
        return output.lastValues();
    }

private:
    static constexpr int blockSize = 512;
    vst::IAudioProcessor* processor = nullptr;
    std::vector<float> samples = std::vector<float> (2 * blockSize, 0.0f);
};
} // namespace

TEST_F (Bundle, ChoosingAnAlgorithmFromTheHost)
{
    // Stopped, the host's edit reaches the plug-in at once through the edit
    // controller; playing, only with the next process call. Either way the host
    // learns the preset's values: stopped as edits of the plug-in's inside the
    // host's own call, playing as that process call's output parameter changes.
    for (const bool playing : { false, true })
        for (const int k : { 0, 6, 14, 20 })
        {
            const auto& row = algorithmPresets[(size_t) k];
            SCOPED_TRACE (juce::String (playing ? "playing, " : "stopped, ") + row.name);
            const auto instance = load();
            instance->prepareToPlay (48000.0, 512);

            DirectProcessor processor (*componentOf (*instance));
            processor.process (playing); // the plug-in learns whether the transport plays

            const std::pair<const char*, float> hostEdits[] = { { ID::mix, 40.0f }, { ID::colorAir, 70.0f }, { ID::verbAlgo, (float) k } };
            std::map<vst::ParamID, double> changes;
            for (const auto& [id, value] : hostEdits)
            {
                setFromHost (*instance, id, value);
                changes[Instance::idOf (id)] = normalised (expectedParameters[indexOf (id)], value);
            }
            std::map<juce::String, float> shownAfterTheEdits;
            for (const auto& p : expectedParameters)
                shownAfterTheEdits[p.id] = valueOf (*instance, p.id);

            // The next process call carries the host's edits, as a host sends them.
            const auto fromPlugin = processor.process (playing, changes);

            for (const auto& [id, value] : hostEdits)
                EXPECT_EQ (fromPlugin.count (Instance::idOf (id)), 0u) << id << " echoed back to the host";

            for (const auto& p : expectedParameters)
                if (p.setByPresets)
                {
                    const auto out = fromPlugin.find (Instance::idOf (p.id));
                    const auto fromOutput = out == fromPlugin.end() ? std::nan ("") : p.start + out->second * (p.end - p.start);
                    EXPECT_NEAR (playing ? fromOutput : shownAfterTheEdits[p.id], presetValue (row, p.id), 1e-5 * (p.end - p.start)) << p.id;
                }

            const auto state = pluginState (*instance);
            ASSERT_NE (state, nullptr);
            for (const auto& p : expectedParameters)
                if (p.setByPresets)
                {
                    EXPECT_FLOAT_EQ ((float) state->getChildByAttribute ("id", p.id)->getDoubleAttribute ("value"), presetValue (row, p.id)) << p.id;
                }
            for (const auto& [id, value] : hostEdits)
                EXPECT_EQ (state->getChildByAttribute ("id", id)->getDoubleAttribute ("value"), value) << id;
            instance->releaseResources();
        }
}

TEST_F (Bundle, HostEditsAfterAnAlgorithmChangeStay)
{
    // The host sets the algorithm, runs blocks and its message loop for a while,
    // then sets the values the preset loaded to its own, runs four blocks and
    // saves. What it saves and what it shows must both be its own values.
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    const auto runBlock = [&] (juce::AudioPluginInstance& instance)
    {
        block.clear();
        instance.processBlock (block, midi);
    };

    for (const int wait : { 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120 })
        for (int round = 1; round <= 3; ++round)
        {
            SCOPED_TRACE (juce::String (wait) + " ms, round " + juce::String (round));
            const auto instance = load();
            instance->prepareToPlay (48000.0, 512);

            setFromHost (*instance, ID::verbAlgo, (float) (4 + 5 * round));
            const auto start = juce::Time::getMillisecondCounterHiRes();
            while (juce::Time::getMillisecondCounterHiRes() - start < wait)
            {
                runBlock (*instance);
                juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
            }

            std::vector<std::pair<const char*, float>> edits;
            for (size_t i = 0; i < expectedParameters.size(); ++i)
                if (const auto& p = expectedParameters[i]; p.setByPresets)
                {
                    edits.emplace_back (p.id, p.start + (p.end - p.start) * (0.1f + 0.035f * (float) i));
                    setFromHost (*instance, p.id, edits.back().second);
                }
            for (int i = 0; i < 4; ++i)
                runBlock (*instance);

            const auto state = pluginState (*instance);
            ASSERT_NE (state, nullptr);
            for (const auto& [id, value] : edits)
            {
                const auto range = expectedParameters[indexOf (id)].end - expectedParameters[indexOf (id)].start;
                EXPECT_NEAR ((float) state->getChildByAttribute ("id", id)->getDoubleAttribute ("value"), value, 1e-5 * range) << id << " saved";
                EXPECT_NEAR (valueOf (*instance, id), value, 1e-5 * range) << id << " shown";
            }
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
// Renders `input` (stereo) through the instance in blocks of the sizes `sizeAt`
// gives for each block's start; `beforeBlock` may act as the host does between
// blocks. `allocations`, if given, takes the number of heap allocations each
// block's process call made.
juce::AudioBuffer<float> renderInBlocks (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input,
                                         const std::function<int (int start)>& sizeAt,
                                         const std::function<void (int start)>& beforeBlock = {},
                                         std::vector<int>* allocations = nullptr)
{
    juce::AudioBuffer<float> output (input), block (2, 512);
    juce::MidiBuffer midi;
    for (int start = 0, n = 0; start < output.getNumSamples(); start += n)
    {
        if (beforeBlock)
            beforeBlock (start);
        n = juce::jmin (sizeAt (start), output.getNumSamples() - start);
        block.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, output, ch, start, n);
        {
            allocations::ScopedCount heap;
            instance.processBlock (block, midi);
            if (allocations != nullptr)
                allocations->push_back (heap.count());
        }
        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, start, block, ch, 0, n);
    }
    return output;
}

// The same in blocks of one size.
juce::AudioBuffer<float> renderThrough (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input,
                                        const std::function<void (int start)>& beforeBlock = {},
                                        std::vector<int>* allocations = nullptr, int blockSize = 512)
{
    return renderInBlocks (instance, input, [blockSize] (int) { return blockSize; }, beforeBlock, allocations);
}

// The largest difference between two renders, relative to the first one's peak.
float relativeDifference (const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& actual)
{
    auto difference = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            difference = std::max (difference, std::abs (actual.getSample (ch, i) - expected.getSample (ch, i)));
    return difference / expected.getMagnitude (0, expected.getNumSamples());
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

// The burst's noise falling 3 dB an octave: white noise through first-order
// low-passes an octave or two apart, weighted to meet.
juce::AudioBuffer<float> pinkBurst (int length, int to, double rate)
{
    auto b = noiseBurst (length, 0, to, 0.5f);
    for (int ch = 0; ch < 2; ++ch)
    {
        double state[5] = {};
        for (int i = 0; i < to; ++i)
        {
            const double x = b.getSample (ch, i);
            double y = 0.0;
            for (int k = 0; k < 5; ++k)
            {
                const double corner = 30.0 * std::pow (6.0, k), pole = std::exp (-juce::MathConstants<double>::twoPi * corner / rate);
                state[k] = pole * state[k] + (1.0 - pole) * x;
                y += state[k] * std::sqrt (corner / 30.0);
            }
            b.setSample (ch, i, (float) (0.2 * y));
        }
    }
    return b;
}

// Energy of each `window`-long stretch from `from` on.
std::vector<double> windowEnergies (const juce::AudioBuffer<float>& b, int from, int window)
{
    std::vector<double> e;
    for (int start = from; start + window <= b.getNumSamples(); start += window)
        e.push_back (energy (b, start, start + window));
    return e;
}

// The roughest `window`-long stretch from `from` on: energy of the second
// difference over energy, in dB, the left channel.
double roughestDb (const juce::AudioBuffer<float>& b, int from, int window)
{
    double worst = 0.0;
    const float* x = b.getReadPointer (0);
    for (int start = std::max (from, 2); start + window <= b.getNumSamples(); start += window)
    {
        double bend = 0.0, level = 0.0;
        for (int i = start; i < start + window; ++i)
        {
            const double d = (double) x[i] - 2.0 * x[i - 1] + x[i - 2];
            bend += d * d;
            level += (double) x[i] * x[i];
        }
        if (level > 0.0)
            worst = std::max (worst, bend / level);
    }
    return 10.0 * std::log10 (worst);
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
        auto output = renderThrough (*instance, input, [&] (int start)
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

TEST_F (Bundle, DeepestModulationStaysStable)
{
    // At the top of its sweep a modulated read once reached the sample just
    // written, and the input all-passes ran away to full scale within seconds.
    const auto rate = 48000;
    const auto render = [&] (int algorithm, float depth, float modRate, const juce::AudioBuffer<float>& input)
    {
        const auto instance = load();
        setFromHost (*instance, ID::verbAlgo, (float) algorithm);
        setFromHost (*instance, ID::modDepth, depth);
        if (modRate > 0.0f)
            setFromHost (*instance, ID::modRate, modRate);
        instance->prepareToPlay (rate, 512);
        return renderThrough (*instance, input);
    };

    // An impulse of 0.5 once the ramps have run: every algorithm's tail stays
    // near its usual peak (some 0.01 to 0.03) and dies away.
    juce::AudioBuffer<float> click (2, 8 * rate);
    click.clear();
    for (int ch = 0; ch < 2; ++ch)
        click.setSample (ch, rate / 10, 0.5f);
    for (int k = 0; k < (int) algorithmPresets.size(); ++k)
    {
        SCOPED_TRACE (algorithmPresets[(size_t) k].name);
        const auto out = render (k, 100.0f, 0.0f, click);
        const auto peak = out.getMagnitude (0, out.getNumSamples());
        EXPECT_LT (peak, 0.1f);
        EXPECT_LT (out.getMagnitude (7 * rate, rate), peak * 1e-3f);
    }

    // A steady 1 kHz sine at -12 dBFS, at the slowest and the fastest rate:
    // about -17 dBFS out at the default depth, a few dB more at the deepest.
    juce::AudioBuffer<float> sine (2, 8 * rate);
    for (int i = 0; i < sine.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            sine.setSample (ch, i, 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / rate));
    for (const auto depth : { 99.0f, 100.0f })
        for (const auto modRate : { 0.02f, 5.0f })
        {
            SCOPED_TRACE (juce::String (depth) + " % at " + juce::String (modRate) + " Hz");
            EXPECT_LT (render (1, depth, modRate, sine).getMagnitude (0, 8 * rate), 0.4f);
        }
}

TEST_F (Bundle, InstancesNeverHearEachOther)
{
    // Each instance's noise is its own: an instance whose thread also runs
    // another one between its blocks renders what an instance alone renders.
    const auto rate = 48000;
    const auto input = noiseBurst (2 * rate, 0, rate / 2, 0.5f);
    const auto alone = load(), sharing = load(), between = load();
    for (auto* instance : { alone.get(), sharing.get(), between.get() })
        instance->prepareToPlay (rate, 512);

    juce::AudioBuffer<float> expected, output;
    std::thread ([&] { expected = renderThrough (*alone, input); }).join();
    std::thread ([&]
    {
        juce::AudioBuffer<float> other (2, 512);
        juce::MidiBuffer midi;
        output = renderThrough (*sharing, input, [&] (int start)
        {
            for (int ch = 0; ch < 2; ++ch)
                other.copyFrom (ch, 0, input, ch, std::min (start, input.getNumSamples() - 512), 512);
            between->processBlock (other, midi);
        });
    }).join();

    ASSERT_GT (expected.getMagnitude (rate, rate / 2), 1e-4f) << "a tail to compare";
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (ch, i), expected.getSample (ch, i)) << "channel " << ch << ", sample " << i;
}

TEST_F (Bundle, RendersAlikeAtAnyBlockSize)
{
    // A burst from the start, while everything glides, and another once the
    // glides have ended (Air's takes a second): however the host cuts its
    // blocks, the render is the same.
    const auto rate = 48000, largest = 4096, burst = rate / 10, settled = 11 * rate / 10;
    auto input = noiseBurst (settled + 3 * burst, 0, burst, 0.5f);
    const auto second = noiseBurst (burst, 0, burst, 0.5f);
    for (int ch = 0; ch < 2; ++ch)
        input.copyFrom (ch, settled, second, ch, 0, burst);

    const auto render = [&] (const std::function<int (int start)>& sizeAt)
    {
        const auto instance = loadBusy();
        instance->prepareToPlay (rate, largest);
        return renderInBlocks (*instance, input, sizeAt);
    };
    const auto expected = render ([&] (int) { return largest; });

    for (const int size : { 64, 512, 1000, 2048 })
        EXPECT_LT (relativeDifference (expected, render ([&] (int) { return size; })), 1e-5f) << "blocks of " << size;

    // Single samples, slow to host, only around the two bursts.
    const auto around = [&] (int start) { return start < burst || start >= settled ? 1 : std::min (largest, settled - start); };
    EXPECT_LT (relativeDifference (expected, render (around)), 1e-5f) << "blocks of 1";
}

TEST_F (Bundle, RendersAlikeAfterEveryPrepare)
{
    // A host that prepares again, also after a run at another rate, hears what a
    // fresh instance gives: the modulation starts over with the reverb's state.
    const auto rate = 48000;
    const auto input = noiseBurst (rate / 2, 0, rate / 10, 0.5f);
    const auto instance = loadBusy();
    setFromHost (*instance, ID::modRate, 2.0f);
    instance->prepareToPlay (rate, 512);
    const auto fresh = renderThrough (*instance, input);

    instance->releaseResources();
    instance->prepareToPlay (2 * rate, 512);
    renderThrough (*instance, input);
    instance->releaseResources();
    instance->prepareToPlay (rate, 1024);
    EXPECT_LT (relativeDifference (fresh, renderThrough (*instance, input)), 1e-5f);
}

TEST_F (Bundle, SpaceSizeMovesKeepTheTailAndAllocateNothing)
{
    // Decay 3 s over a pink burst, then the host sets Space Size before every
    // block as each pattern has it. Each 100 ms of the tail must stay between
    // the quietest and the loudest of the renders held at the pattern's own
    // settings, within a few dB while it moves and within 3 dB once it stops;
    // and no moving block may allocate.
    struct Pattern
    {
        const char* name;
        double seconds; // of moves
        float first;    // before them
        std::vector<float> settings;
        std::function<float (double t, int block, std::mt19937& random)> at; // t in seconds of moves
        double duringDb;
    };
    const auto uniform = [] (std::mt19937& random, float from, float to) { return std::uniform_real_distribution<float> (from, to) (random); };
    const auto sweep = [] (double t)
    {
        // 45 -> 0 -> 100 -> 0 -> 45 at one pace: 290 steps in 1.1 s.
        auto x = t / 1.1 * 290.0;
        for (const auto& [length, from, to] : { std::tuple { 45.0, 45.0, 0.0 }, { 100.0, 0.0, 100.0 }, { 100.0, 100.0, 0.0 }, { 45.0, 0.0, 45.0 } })
        {
            if (x <= length)
                return (float) (from + (to - from) * x / length);
            x -= length;
        }
        return 45.0f;
    };
    const Pattern patterns[] = {
        { "one step 50 -> 100", 0.0, 50, { 50, 100 }, [] (double, int, std::mt19937&) { return 100.0f; }, 6.0 },
        { "ramp 50 -> 100 over 4 s", 4.0, 50, { 50, 75, 100 }, [] (double t, int, std::mt19937&) { return (float) (50.0 + 12.5 * t); }, 6.0 },
        { "+-1 at random every block around 50", 2.0, 50, { 49, 50, 51 }, [&] (double, int, std::mt19937& r) { return uniform (r, 49, 51); }, 6.0 },
        { "sweep 45 -> 0 -> 100 -> 0 -> 45 over 1.1 s", 1.1, 45, { 0, 25, 45, 75, 100 }, [&] (double t, int, std::mt19937&) { return sweep (t); }, 6.0 },
        { "random every block", 1.0, 50, { 0, 25, 50, 75, 100 }, [&] (double, int, std::mt19937& r) { return uniform (r, 0, 100); }, 10.0 },
        { "0 and 100 alternating every block", 1.0, 0, { 0, 100 }, [] (double, int b, std::mt19937&) { return b % 2 != 0 ? 100.0f : 0.0f; }, 10.0 },
    };
    constexpr double burstSeconds = 0.3, afterSeconds = 1.0;

    for (const auto rate : { 48000, 192000 })
        for (const auto blockSize : { 64, 512 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, blocks of " + juce::String (blockSize));
            const auto moveFrom = (int) (burstSeconds * rate) / blockSize * blockSize, window = rate / 10;
            const auto render = [&] (float first, const std::function<float (int start)>& at, double seconds, std::vector<int>* allocations)
            {
                const auto instance = load();
                setFromHost (*instance, ID::decay, 3.0f);
                setFromHost (*instance, ID::roomSize, first);
                instance->prepareToPlay (rate, blockSize);
                const auto length = moveFrom + (int) ((seconds + afterSeconds) * rate);
                const auto moveTo = moveFrom + (int) (seconds * rate);
                auto output = renderThrough (*instance, pinkBurst (length, moveFrom, rate), [&] (int start)
                {
                    if (at && start >= moveFrom && (start < moveTo || start == moveFrom))
                        setFromHost (*instance, ID::roomSize, at (start));
                }, allocations, blockSize);
                instance->releaseResources();
                return windowEnergies (output, moveFrom, window);
            };

            // Each setting held still, once for all the patterns that visit it.
            std::map<float, std::vector<double>> still;
            for (const auto& p : patterns)
                for (const auto setting : p.settings)
                    still[setting];
            for (auto& [setting, energies] : still)
            {
                auto longest = 0.0;
                for (const auto& p : patterns)
                    if (std::find (p.settings.begin(), p.settings.end(), setting) != p.settings.end())
                        longest = std::max (longest, p.seconds);
                energies = render (setting, {}, longest, nullptr);
            }

            for (const auto& p : patterns)
            {
                SCOPED_TRACE (p.name);
                std::mt19937 random (11);
                std::vector<int> allocations;
                const auto moving = render (p.first, [&] (int start)
                {
                    return p.at ((double) (start - moveFrom) / rate, (start - moveFrom) / blockSize, random);
                }, p.seconds, &allocations);
                EXPECT_EQ (*std::max_element (allocations.begin() + moveFrom / blockSize, allocations.end()), 0);
                for (size_t w = 0; w < moving.size(); ++w)
                {
                    auto quietest = 1e300, loudest = 0.0;
                    for (const auto setting : p.settings)
                    {
                        quietest = std::min (quietest, still[setting][w]);
                        loudest = std::max (loudest, still[setting][w]);
                    }
                    const auto during = (double) w * window < p.seconds * rate;
                    const auto within = during ? p.duringDb : 3.0;
                    const auto below = 10.0 * std::log10 (quietest / moving[w]), above = 10.0 * std::log10 (moving[w] / loudest);
                    EXPECT_LT (std::max (below, above), within)
                        << "100 ms window " << w << (during ? ", while moving: " : ", after the moves: ") << below << " dB below the quietest, "
                        << above << " dB above the loudest";
                }
            }
        }
}

TEST_F (Bundle, SpaceSizeAndPreDelayRampsMakeNoZipper)
{
    // A steady 1 kHz tone at -12 dBFS while the host ramps a knob up and back
    // down over 2 s, a new value before every block: the roughest 2 ms (energy
    // of the second difference over energy) stays near the still renders'.
    // The tone alone gives -35 dB.
    const auto rate = 48000, moveFrom = rate / 2, length = moveFrom + 2 * rate, window = rate / 500;
    juce::AudioBuffer<float> tone (2, length);
    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < 2; ++ch)
            tone.setSample (ch, i, 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / rate));

    for (const auto& [id, from, to] : { std::tuple { ID::roomSize, 40.0f, 60.0f }, { ID::preDelay, 20.0f, 120.0f } })
        for (const auto blockSize : { 64, 512 })
        {
            SCOPED_TRACE (juce::String (id) + ", blocks of " + juce::String (blockSize));
            const auto render = [&, id = id] (float first, const std::function<float (int start)>& at, std::vector<int>* allocations)
            {
                const auto instance = load();
                setFromHost (*instance, id, first);
                instance->prepareToPlay (rate, blockSize);
                auto output = renderThrough (*instance, tone, [&] (int start)
                {
                    if (start >= moveFrom && at)
                        setFromHost (*instance, id, at (start));
                }, allocations, blockSize);
                instance->releaseResources();
                return roughestDb (output, moveFrom, window);
            };
            const auto still = std::max (render (from, {}, nullptr), render (to, {}, nullptr));
            std::vector<int> allocations;
            const auto moving = render (from, [from = from, to = to] (int start)
            {
                const auto u = (double) (start - moveFrom) / (2.0 * rate);
                return (float) (from + (to - from) * (1.0 - std::abs (2.0 * u - 1.0)));
            }, &allocations);
            EXPECT_LT (moving, still + 10.0) << "still " << still << " dB";
            EXPECT_EQ (*std::max_element (allocations.begin() + moveFrom / blockSize, allocations.end()), 0);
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
        const auto output = renderThrough (*instance, input, [&] (int start) { set (settingAt (start / 512)); });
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

// The size of a component state's trailer.
size_t trailerBytes (const juce::MemoryBlock& component)
{
    juce::int64 size = 0;
    std::memcpy (&size, static_cast<const char*> (component.getData()) + component.getSize() - trailerTail, 8);
    return trailerTail + (size_t) juce::ByteOrder::swapIfBigEndian (size) + 8;
}

// A trailer of true size around other private data.
juce::MemoryBlock withPrivateData (const juce::MemoryBlock& component, const juce::MemoryBlock& privateData)
{
    const auto stateBytes = component.getSize() - trailerBytes (component);

    juce::MemoryBlock result;
    juce::MemoryOutputStream out (result, false);
    out.write (component.getData(), stateBytes);
    out.writeInt64 (0);
    out << privateData;
    out.writeInt64 ((juce::int64) privateData.getSize());
    out.write ("JUCEPrivateData", 15);
    return result;
}

// Any state followed by the trailer of `component`.
juce::MemoryBlock withTrailerOf (const juce::MemoryBlock& component, juce::MemoryBlock state)
{
    const auto bytes = trailerBytes (component);
    state.append (static_cast<const char*> (component.getData()) + component.getSize() - bytes, bytes);
    return state;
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

    // The same with bypass on: its trailer's private data sets bypass.
    source->getBypassParameter()->setValueNotifyingHost (1.0f);
    const auto bypassing = componentState (*source);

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
        { "a trailer that sets bypass after a refused state",
          withTrailerOf (bypassing, textStateBlock ("<PARAMS><!-- x --><PARAM id=\"mix\" value=\"5\"/></PARAMS>")) },
        { "a trailer that sets bypass after no state", withTrailerOf (bypassing, {}) },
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
