#include "PluginProcessor.h"

#include "ParameterIDs.h"
#include "Parameters.h"
#include "Presets.h"
#include "RestoreState.h"
#include "StateBlock.h"
#include "editor/PluginEditor.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace
{
// The chain's fixed settings.
constexpr float wetTrimDb = -9.0f;             // the engine's wet signal against the dry one
constexpr float focusRangeDb = 60.0f;          // full Strength puts the ducker's threshold this far down
constexpr float focusRatio = 4.0f;
constexpr float focusAttackMs = 1.0f;
constexpr float focusShortestReleaseMs = 5.0f;
constexpr float airRangeDb = 12.0f;            // the air shelf's gain at full Air
constexpr float diffusionPerPercent = 0.0095f; // Diffuse 100 % is 0.95
constexpr float depthPerPercent = 0.008f;      // Depth 100 % is 0.8
constexpr std::uint32_t changeCountWrap = 99999;
// +60 dBFS: far above anything a session carries (full scale with the input
// gain at its top is +24 dBFS), and low enough that the whole chain stays finite.
constexpr float inputLimit = 1000.0f;
} // namespace

VelmoraAudioProcessor::VelmoraAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMS", createParameterLayout())
{
    for (const auto* id : { ID::verbAlgo, ID::pageNum, ID::inHiCut, ID::inLoCut, ID::eqHiCut, ID::eqLoCut })
        apvts.addParameterListener (id, this);

    loadAlgorithmPreset (static_cast<int> (readParameter (ID::verbAlgo)));

    // No audio runs yet: the preset's requests can take effect at once.
    takeRequests();
}

VelmoraAudioProcessor::~VelmoraAudioProcessor() = default;

const juce::String VelmoraAudioProcessor::getName() const { return "Velmora"; }

void VelmoraAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto numChannels = getTotalNumOutputChannels();
    focusDucker.prepare (sampleRate, samplesPerBlock, numChannels);
    airShelf.prepare (sampleRate, numChannels);
    warmthDrive.prepare (sampleRate, samplesPerBlock, numChannels);
    engine.prepare (sampleRate);
    inputHiCut.prepare (sampleRate, numChannels);
    inputLoCut.prepare (sampleRate, numChannels);
    eqHiCut.prepare (sampleRate, numChannels);
    eqLoCut.prepare (sampleRate, numChannels);

    dryCopy.setSize (numChannels, samplesPerBlock);
    wet.setSize (numChannels, samplesPerBlock);

    // Each filter glides from where prepare left it to its parameter's value.
    setCutoffTarget (inputHiCutTarget, readParameter (ID::inHiCut));
    setCutoffTarget (inputLoCutTarget, readParameter (ID::inLoCut));
    setCutoffTarget (eqHiCutTarget, readParameter (ID::eqHiCut));
    setCutoffTarget (eqLoCutTarget, readParameter (ID::eqLoCut));
    takeRequests();
}

void VelmoraAudioProcessor::releaseResources() {}

void VelmoraAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Whatever mode the host's thread is in, tails decaying through the
    // filters must not turn into slow subnormals or leave the chain as such.
    juce::ScopedNoDenormals noDenormals;

    takeRequests();
    applyInputGain (buffer);
    fitWorkBuffers (buffer.getNumChannels(), buffer.getNumSamples());

    dryCopy.makeCopyOf (buffer, true);
    CutFilter::processInSeries (inputLoCut, inputHiCut, dryCopy);

    updateReverbSettings();
    engine.process (dryCopy.getArrayOfReadPointers(), wet.getArrayOfWritePointers(), buffer.getNumSamples());

    wet.applyGain (juce::Decibels::decibelsToGain (wetTrimDb));
    CutFilter::processInSeries (eqLoCut, eqHiCut, wet);

    updateFocusDucker();
    focusDucker.process (wet, buffer);

    updateColour();
    airShelf.process (wet);
    warmthDrive.process (wet);

    mixIntoOutput (buffer);
}

void VelmoraAudioProcessor::applyInputGain (juce::AudioBuffer<float>& buffer) const
{
    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    // A mono input arrives in channel 0 only, next to a silent channel 1.
    if (getTotalNumInputChannels() == 1 && numChannels > 1)
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);

    buffer.applyGain (juce::Decibels::decibelsToGain (chainParameters.inputGain.read()));

    // One infinite or NaN sample would stay in every filter state downstream:
    // silence takes its place. A finite but absurd one would overflow inside the
    // reverb and leave NaN there for good: it is held to the limit.
    if (! buffer.hasBeenCleared())
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* samples = buffer.getWritePointer (ch);
            // Written back whole, so that the loop vectorises.
            for (int i = 0; i < numSamples; ++i)
                samples[i] = std::isfinite (samples[i]) ? juce::jlimit (-inputLimit, inputLimit, samples[i]) : 0.0f;
        }
}

void VelmoraAudioProcessor::fitWorkBuffers (int numChannels, int numSamples)
{
    // A smaller block keeps the memory; only a host that breaks its promise of
    // the block size makes this allocate.
    if (wet.getNumChannels() != numChannels || wet.getNumSamples() != numSamples)
    {
        wet.setSize (numChannels, numSamples, false, false, true);
        dryCopy.setSize (numChannels, numSamples, false, false, true);
    }
}

void VelmoraAudioProcessor::updateFocusDucker()
{
    const auto recovery = chainParameters.focusRecovery.read();
    const auto strength = chainParameters.focusStrength.read();
    focusDucker.thresholdDb = -((strength * focusRangeDb) / 100.0f);
    focusDucker.thresholdGain = juce::Decibels::decibelsToGain (focusDucker.thresholdDb);
    focusDucker.ratio = focusRatio;
    focusDucker.attackMs = focusAttackMs;
    for (auto& f : focusDucker.followers)
    {
        f.attack = std::exp (-1.0f / (focusDucker.attackMs * 0.001f * f.sampleRate));
        f.release = std::exp (-1.0f / (f.sampleRate * (std::max (recovery, focusShortestReleaseMs) * 0.001f)));
    }
}

void VelmoraAudioProcessor::updateColour()
{
    airShelf.gainDb.setTargetValue ((juce::jlimit (0.0f, 100.0f, chainParameters.colorAir.read()) * airRangeDb) / 100.0f);
    warmthDrive.setDrive (chainParameters.colorWarmth.read());
}

void VelmoraAudioProcessor::mixIntoOutput (juce::AudioBuffer<float>& buffer) const
{
    const auto w = chainParameters.mix.read() * 0.01f;
    const auto outputGain = juce::Decibels::decibelsToGain (chainParameters.outputGain.read());
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const auto* wetSamples = wet.getReadPointer (ch);
        auto* samples = buffer.getWritePointer (ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            samples[i] = (wetSamples[i] * w + samples[i] * (1.0f - w)) * outputGain;
    }
}

void VelmoraAudioProcessor::updateReverbSettings()
{
    auto& s = engine.settings;
    s.preDelay = chainParameters.preDelay.read();
    s.decay = chainParameters.decay.read();
    s.roomSize = chainParameters.roomSize.read() * 0.01f;
    s.width = chainParameters.width.read() * 0.01f;
    s.diffusion = chainParameters.diffusion.read() * diffusionPerPercent;
    s.modRate = chainParameters.modRate.read();
    // Deep modulation at a fast rate would bend the pitch too far: depth times rate stays within 1 - diffusion.
    const auto depth = chainParameters.modDepth.read() * depthPerPercent;
    s.modDepth = depth < 0.0f ? 0.0f : std::min ((1.0f - s.diffusion) / s.modRate, depth);
    s.dampingHiFreq = chainParameters.dampingHiFreq.read();
    s.dampingLoFreq = chainParameters.dampingLoFreq.read();
    s.dampingHiMult = chainParameters.dampingHiMult.read();
    s.dampingLoMult = chainParameters.dampingLoMult.read();
    s.earlySend = chainParameters.earlySend.read();
    s.earlyLvl = chainParameters.earlyLvl.read();
    s.lateLvl = chainParameters.lateLvl.read();

    // The counter includes what other writers added, so their raise is counted too.
    if (s == lastSent)
        return;

    if (++s.changeCount >= changeCountWrap)
        s.changeCount = 1;

    lastSent = s;
}

// Hosts stop calling a plug-in whose input is silent once this much time has
// passed, so it must cover the longest tail any settings give. The smallest
// room with the longest decay and pre-delay, every gain at its top, falls below
// -90 dBFS within some 29 s of a full-scale burst; the rest is margin.
double VelmoraAudioProcessor::getTailLengthSeconds() const { return 40.0; }
bool VelmoraAudioProcessor::acceptsMidi() const { return false; }
bool VelmoraAudioProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* VelmoraAudioProcessor::createEditor()
{
    return new VelmoraAudioProcessorEditor (*this, apvts);
}

bool VelmoraAudioProcessor::hasEditor() const { return true; }

int VelmoraAudioProcessor::getNumPrograms() { return 1; }
int VelmoraAudioProcessor::getCurrentProgram() { return 0; }
void VelmoraAudioProcessor::setCurrentProgram (int) {}
// Hosts and the format's validator want every program to have a name.
const juce::String VelmoraAudioProcessor::getProgramName (int) { return "Default"; }
void VelmoraAudioProcessor::changeProgramName (int, const juce::String&) {}

void VelmoraAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();

    // A host may have left a NaN in a parameter: save the value the chain reads.
    for (auto child : state)
        if (! std::isfinite ((double) child.getProperty ("value")))
            child.setProperty ("value", readParameter (child.getProperty ("id").toString()), nullptr);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void VelmoraAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreState (data, sizeInBytes);
}

bool VelmoraAudioProcessor::restoreState (const void* data, int sizeInBytes)
{
    const auto xml = parseStateBlock (data, sizeInBytes);
    if (xml == nullptr)
        return false;

    // Switching the algorithm loads its preset over 18 parameters. Do it first, so
    // that the saved values of those 18 win whatever the order in which the
    // parameter state applies the children, and missing ones follow the preset.
    const auto savedValue = [&xml] (const juce::String& id, const juce::NormalisableRange<float>& range) -> std::optional<float>
    {
        if (const auto* child = xml->getChildByAttribute ("id", id))
            return parseStateValue (child->getStringAttribute ("value"), range);
        return {};
    };

    auto* algorithm = apvts.getParameter (ID::verbAlgo);
    if (const auto saved = savedValue (algorithm->paramID, algorithm->getNormalisableRange());
        saved.has_value() && *saved != *apvts.getRawParameterValue (algorithm->paramID))
        algorithm->setValueNotifyingHost (algorithm->convertTo0to1 (*saved));

    // A clean tree of our own type and layout: every parameter once, with its valid
    // saved value or else the value it holds now.
    juce::ValueTree restored (apvts.state.getType());
    for (const auto& current : apvts.state)
    {
        const auto id = current.getProperty ("id").toString();
        if (const auto* parameter = apvts.getParameter (id))
        {
            const auto value = savedValue (id, parameter->getNormalisableRange()).value_or (readParameter (id));
            restored.appendChild ({ "PARAM", { { "id", id }, { "value", value } } }, nullptr);
        }
    }

    apvts.replaceState (restored);
    return true;
}

bool restorePluginState (juce::AudioProcessor& plugin, const void* data, int sizeInBytes)
{
    // The client's plug-in is the one createPluginFilter makes.
    return static_cast<VelmoraAudioProcessor&> (plugin).restoreState (data, sizeInBytes);
}

bool VelmoraAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;

    const auto input = layouts.getMainInputChannelSet();
    return input == juce::AudioChannelSet::stereo() || input == juce::AudioChannelSet::mono();
}

void VelmoraAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    // Whatever a host sent: a NaN reads as the parameter's safe value.
    const auto value = std::isnan (newValue) ? readParameter (parameterID) : newValue;

    if (parameterID == ID::verbAlgo)
        loadAlgorithmPreset (static_cast<int> (juce::jlimit (-1.0f, 21.0f, value))); // a defined cast for any value
    else if (parameterID == ID::inHiCut)
        setCutoffTarget (inputHiCutTarget, value);
    else if (parameterID == ID::inLoCut)
        setCutoffTarget (inputLoCutTarget, value);
    else if (parameterID == ID::eqHiCut)
        setCutoffTarget (eqHiCutTarget, value);
    else if (parameterID == ID::eqLoCut)
        setCutoffTarget (eqLoCutTarget, value);
}

void VelmoraAudioProcessor::loadAlgorithmPreset (int index)
{
    engineClearRequested = true;

    if (index < 0 || index >= static_cast<int> (algorithmPresets.size()))
        return;

    const auto& row = algorithmPresets[static_cast<size_t> (index)];

    // Each value as one complete edit, so that a host records it like a user's.
    const auto values = presetParameterValues (row);
    for (size_t i = 0; i < presetParameterIds.size(); ++i)
        if (auto* parameter = apvts.getParameter (presetParameterIds[i]))
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (values[i]));
            parameter->endChangeGesture();
        }

    ++engineCountRequests;

    setCutoffTarget (inputHiCutTarget, row.inHiCut);
    setCutoffTarget (inputLoCutTarget, row.inLoCut);
    setCutoffTarget (eqHiCutTarget, row.eqHiCut);
    setCutoffTarget (eqLoCutTarget, row.eqLoCut);
}

void VelmoraAudioProcessor::setCutoffTarget (std::atomic<float>& target, float hz)
{
    target = juce::jlimit (20.0f, 20000.0f, hz);
}

// Audio thread, between blocks (or while no audio can run).
void VelmoraAudioProcessor::takeRequests()
{
    if (engineClearRequested.exchange (false))
        engine.reset();
    engine.settings.changeCount += engineCountRequests.exchange (0);

    inputHiCut.cutoff.setTargetValue (inputHiCutTarget);
    inputLoCut.cutoff.setTargetValue (inputLoCutTarget);
    eqHiCut.cutoff.setTargetValue (eqHiCutTarget);
    eqLoCut.cutoff.setTargetValue (eqLoCutTarget);
}

float VelmoraAudioProcessor::readParameter (juce::StringRef parameterID) const
{
    return ParameterReader (apvts, parameterID).read();
}

ParameterReader::ParameterReader (const juce::AudioProcessorValueTreeState& state, juce::StringRef parameterID)
    : parameter (*state.getParameter (parameterID)), value (*state.getRawParameterValue (parameterID))
{
}

float ParameterReader::read() const
{
    const auto v = value.load();

    if (std::isnan (v))
        return parameter.convertFrom0to1 (parameter.getDefaultValue());

    return parameter.getNormalisableRange().snapToLegalValue (v);
}

VelmoraAudioProcessor::ChainParameters::ChainParameters (const juce::AudioProcessorValueTreeState& state)
    : inputGain (state, ID::inputGain), outputGain (state, ID::outputGain), mix (state, ID::mix),
      focusRecovery (state, ID::focusRecovery), focusStrength (state, ID::focusStrength), colorAir (state, ID::colorAir),
      colorWarmth (state, ID::colorWarmth), preDelay (state, ID::preDelay), decay (state, ID::decay), roomSize (state, ID::roomSize),
      width (state, ID::width), diffusion (state, ID::diffusion), modRate (state, ID::modRate), modDepth (state, ID::modDepth),
      dampingHiFreq (state, ID::dampingHiFreq), dampingLoFreq (state, ID::dampingLoFreq), dampingHiMult (state, ID::dampingHiMult),
      dampingLoMult (state, ID::dampingLoMult), earlySend (state, ID::earlySend), earlyLvl (state, ID::earlyLvl), lateLvl (state, ID::lateLvl)
{
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VelmoraAudioProcessor();
}
