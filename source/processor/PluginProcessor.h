#pragma once

#include "AirShelf.h"
#include "CutFilters.h"
#include "FocusDucker.h"
#include "ReverbEngine.h"
#include "WarmthDrive.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

// A parameter looked up once: reading one by its name costs two map searches,
// which the twenty-odd reads of every block would pay again and again.
class ParameterReader
{
public:
    ParameterReader (const juce::AudioProcessorValueTreeState& state, juce::StringRef parameterID);

    // The current value, finite and within its range (a NaN reads as the default). Real-time safe.
    float read() const;

private:
    const juce::RangedAudioParameter& parameter;
    const std::atomic<float>& value;
};

class VelmoraAudioProcessor : public juce::AudioProcessor,
                              public juce::AudioProcessorValueTreeState::Listener
{
public:
    VelmoraAudioProcessor();
    ~VelmoraAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    // The same, telling whether the block was a state the processor took.
    bool restoreState (const void* data, int sizeInBytes);
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // Loads row `index` of the algorithm presets; any thread.
    void loadAlgorithmPreset (int index);

    // A parameter's current value, finite and within its range (a NaN reads as
    // the default). Real-time safe; the only way the chain reads parameters.
    float readParameter (juce::StringRef parameterID) const;

    // The parameter state, which the editor binds its controls to.
    juce::AudioProcessorValueTreeState apvts;

private:
    friend struct VelmoraAudioProcessorProbe;

    // The last settings handed to the engine, to tell when they changed.
    ReverbSettings lastSent;

    // What processBlock reads.
    struct ChainParameters
    {
        explicit ChainParameters (const juce::AudioProcessorValueTreeState& state);

        ParameterReader inputGain, outputGain, mix, focusRecovery, focusStrength, colorAir, colorWarmth,
            preDelay, decay, roomSize, width, diffusion, modRate, modDepth, dampingHiFreq, dampingLoFreq,
            dampingHiMult, dampingLoMult, earlySend, earlyLvl, lateLvl;
    };

    const ChainParameters chainParameters { apvts };

    FocusDucker focusDucker;
    AirShelf airShelf;
    WarmthDrive warmthDrive;
    ReverbEngine engine;
    HiCutFilter inputHiCut;
    LoCutFilter inputLoCut;
    HiCutFilter eqHiCut;
    LoCutFilter eqLoCut;
    juce::AudioBuffer<float> dryCopy, wet;

    // Hand-overs from whichever thread changes a parameter to the audio thread,
    // which takes them at the start of each block.
    std::atomic<bool> engineClearRequested { false };
    std::atomic<std::uint32_t> engineCountRequests { 0 };
    std::atomic<float> inputHiCutTarget { 20000.0f }, inputLoCutTarget { 20000.0f };
    std::atomic<float> eqHiCutTarget { 20000.0f }, eqLoCutTarget { 20000.0f };

    void setCutoffTarget (std::atomic<float>& target, float hz);

    // The steps of a block, in the chain's order.
    void takeRequests();
    void applyInputGain (juce::AudioBuffer<float>& buffer) const;
    void fitWorkBuffers (int numChannels, int numSamples);
    void updateReverbSettings();
    void updateFocusDucker();
    void updateColour();
    void mixIntoOutput (juce::AudioBuffer<float>& buffer) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraAudioProcessor)
};
