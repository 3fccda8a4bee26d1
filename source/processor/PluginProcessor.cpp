#include "PluginProcessor.h"

#include "Parameters.h"
#include "Presets.h"
#include "editor/PluginEditor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

namespace
{
// The framework's binary XML state block: magic "VC2!", text length, UTF-8 XML, a zero byte.
constexpr std::uint32_t stateMagic = 0x21324356;

// Our state is about 1.5 kB with 28 elements; anything far beyond is not ours.
// The element bound also bounds the parser's recursion depth.
constexpr int maxStateTextBytes = 1 << 20;
constexpr int maxStateElements = 256;

// Reads a state block from outside without trusting any part of it.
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

    const auto textBytes = static_cast<int> (std::find (text, text + available, '\0') - text);
    if (! juce::CharPointer_UTF8::isValidString (text, textBytes))
        return {};

    // Every element starts with a '<' that is not "</", "<!" or "<?", so this over-counts.
    int elements = 0;
    for (int i = 0; i < textBytes; ++i)
        if (text[i] == '<' && (i + 1 == textBytes || std::strchr ("/!?", text[i + 1]) == nullptr))
            ++elements;

    if (elements > maxStateElements)
        return {};

    const auto xml = juce::String::fromUTF8 (text, textBytes);

    // The parser turns entities declared in a DTD into markup, past the element bound.
    if (xml.containsIgnoreCase ("<!DOCTYPE"))
        return {};

    return juce::parseXML (xml);
}

// A saved value as a finite number within [start, end], or nothing.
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
} // namespace

VelmoraAudioProcessor::VelmoraAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMS", createParameterLayout())
{
    for (const auto* id : { "verbAlgo", "pageNum", "inHiCut", "inLoCut", "eqHiCut", "eqLoCut" })
        apvts.addParameterListener (id, this);

    loadAlgorithmPreset (static_cast<int> (readParameter ("verbAlgo")));

    // No audio runs yet: the preset's requests can take effect at once.
    takeRequests();
}

VelmoraAudioProcessor::~VelmoraAudioProcessor() = default;

const juce::String VelmoraAudioProcessor::getName() const { return "Velmora"; }

void VelmoraAudioProcessor::prepareToPlay (double sampleRate, int)
{
    const auto numChannels = getTotalNumOutputChannels();
    inputHiCut.prepare (sampleRate, numChannels);
    inputLoCut.prepare (sampleRate, numChannels);
    eqHiCut.prepare (sampleRate, numChannels);
    eqLoCut.prepare (sampleRate, numChannels);

    // Each filter glides from where prepare left it to its parameter's value.
    setCutoffTarget (inputHiCutTarget, readParameter ("inHiCut"));
    setCutoffTarget (inputLoCutTarget, readParameter ("inLoCut"));
    setCutoffTarget (eqHiCutTarget, readParameter ("eqHiCut"));
    setCutoffTarget (eqLoCutTarget, readParameter ("eqLoCut"));
    takeRequests();
}

void VelmoraAudioProcessor::releaseResources() {}

void VelmoraAudioProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    takeRequests();
}

double VelmoraAudioProcessor::getTailLengthSeconds() const { return 0.0; }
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
const juce::String VelmoraAudioProcessor::getProgramName (int) { return {}; }
void VelmoraAudioProcessor::changeProgramName (int, const juce::String&) {}

void VelmoraAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (const auto xml = apvts.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void VelmoraAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = parseStateBlock (data, sizeInBytes);
    if (xml == nullptr)
        return;

    // Switching the algorithm loads its preset over 18 parameters. Do it first, so
    // that the saved values of those 18 win whatever the order in which the
    // parameter state applies the children, and missing ones follow the preset.
    const auto savedValue = [&xml] (const juce::String& id, const juce::NormalisableRange<float>& range) -> std::optional<float>
    {
        if (const auto* child = xml->getChildByAttribute ("id", id))
            return parseStateValue (child->getStringAttribute ("value"), range);
        return {};
    };

    auto* algorithm = apvts.getParameter ("verbAlgo");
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

    if (parameterID == "verbAlgo")
        loadAlgorithmPreset (static_cast<int> (juce::jlimit (-1.0f, 21.0f, value))); // a defined cast for any value
    else if (parameterID == "inHiCut")
        setCutoffTarget (inputHiCutTarget, value);
    else if (parameterID == "inLoCut")
        setCutoffTarget (inputLoCutTarget, value);
    else if (parameterID == "eqHiCut")
        setCutoffTarget (eqHiCutTarget, value);
    else if (parameterID == "eqLoCut")
        setCutoffTarget (eqLoCutTarget, value);
}

void VelmoraAudioProcessor::loadAlgorithmPreset (int index)
{
    engineClearRequested = true;

    if (index < 0 || index >= static_cast<int> (algorithmPresets.size()))
        return;

    const auto& row = algorithmPresets[static_cast<size_t> (index)];

    auto setParameterFromPreset = [this] (const char* id, float value)
    {
        if (auto* parameter = apvts.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };

    setParameterFromPreset ("preDelay", row.preDelay);
    setParameterFromPreset ("decay", row.decay);
    setParameterFromPreset ("roomSize", row.roomSize * 100.0f);
    setParameterFromPreset ("width", row.width * 100.0f);
    setParameterFromPreset ("diffusion", row.diffusion * 100.0f);
    setParameterFromPreset ("modRate", row.modRate);
    setParameterFromPreset ("modDepth", row.modDepth * 100.0f);
    setParameterFromPreset ("dampingHiMult", row.dampingHiMult);
    setParameterFromPreset ("dampingLoMult", row.dampingLoMult);
    setParameterFromPreset ("dampingLoFreq", row.dampingLoFreq);
    setParameterFromPreset ("dampingHiFreq", row.dampingHiFreq);
    setParameterFromPreset ("earlySend", row.earlySend);
    setParameterFromPreset ("earlyLvl", row.earlyLvl);
    setParameterFromPreset ("lateLvl", row.lateLvl);
    setParameterFromPreset ("inHiCut", row.inHiCut);
    setParameterFromPreset ("inLoCut", row.inLoCut);
    setParameterFromPreset ("eqHiCut", row.eqHiCut);
    setParameterFromPreset ("eqLoCut", row.eqLoCut);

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
    inputHiCut.cutoff.setTargetValue (inputHiCutTarget);
    inputLoCut.cutoff.setTargetValue (inputLoCutTarget);
    eqHiCut.cutoff.setTargetValue (eqHiCutTarget);
    eqLoCut.cutoff.setTargetValue (eqLoCutTarget);
}

float VelmoraAudioProcessor::readParameter (juce::StringRef parameterID) const
{
    const auto* parameter = apvts.getParameter (parameterID);
    const auto value = apvts.getRawParameterValue (parameterID)->load();

    if (std::isnan (value))
        return parameter->convertFrom0to1 (parameter->getDefaultValue());

    return parameter->getNormalisableRange().snapToLegalValue (value);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VelmoraAudioProcessor();
}
