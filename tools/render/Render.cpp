// A small command-line host: loads a VST3 bundle through JUCE's own VST3
// hosting, prepares it and renders a WAV file or a generated test signal
// through it into a 32-bit float stereo WAV file.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdlib>
#include <iostream>

namespace
{
// Printed after the error for missing arguments or an unknown option; the defaults listed match
// those Options sets.
constexpr auto usage = R"(usage: velmora_render <plugin.vst3> <output.wav> [options]
  --input <file>     render this audio file (mono is fed to both channels)
  --signal <name>    or a generated signal: clicks (default), impulse, tone
  --seconds <s>      length of the generated signal (default 4)
  --tail <s>         silence rendered after the signal, for the reverb tail (default 3)
  --rate <hz>        sample rate of the generated signal (default 48000)
  --block <n>        block size handed to the plug-in (default 512)
)";

// rate is replaced by the file's own rate when --input is given.
struct Options
{
    juce::File plugin, output, input;
    juce::String signal = "clicks";
    double seconds = 4.0, tail = 3.0, rate = 48000.0;
    int block = 512;
};

// Every error stops the program here with status 1, so code after a fail call never runs.
[[noreturn]] void fail (const juce::String& message)
{
    std::cerr << "velmora_render: " << message << "\n";
    std::exit (1);
}

Options parse (const juce::StringArray& args)
{
    // The plug-in and output paths are positional and are always the first two arguments.
    if (args.size() < 2)
        fail (juce::String ("missing arguments\n") + usage);

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    Options o;
    o.plugin = cwd.getChildFile (args[0]);
    o.output = cwd.getChildFile (args[1]);

    // Options come as name-value pairs, so i steps by two; a name in last place has no value and
    // stops the program.
    for (int i = 2; i < args.size(); i += 2)
    {
        const auto& name = args[i];
        if (i + 1 >= args.size())
            fail ("no value for " + name);
        const auto& value = args[i + 1];

        // Numbers go through JUCE's lenient conversion, where non-numeric text gives 0; for
        // --seconds, --rate and --block that 0 is then caught by the range checks.
        if (name == "--input")
            o.input = cwd.getChildFile (value);
        else if (name == "--signal")
            o.signal = value;
        else if (name == "--seconds")
            o.seconds = value.getDoubleValue();
        else if (name == "--tail")
            o.tail = value.getDoubleValue();
        else if (name == "--rate")
            o.rate = value.getDoubleValue();
        else if (name == "--block")
            o.block = value.getIntValue();
        else
            fail ("unknown option " + name + "\n" + usage);
    }

    // Written as negated ranges, so a NaN fails them too.
    if (! (o.seconds > 0.0 && o.seconds <= 600.0 && o.tail >= 0.0 && o.tail <= 600.0))
        fail ("--seconds must lie in (0, 600] and --tail in [0, 600]");
    if (! (o.rate >= 8000.0 && o.rate <= 384000.0))
        fail ("--rate must lie between 8000 and 384000");
    if (o.block < 1 || o.block > 8192)
        fail ("--block must lie between 1 and 8192");
    return o;
}

// Stereo input audio, from a file or generated.
juce::AudioBuffer<float> loadInput (Options& o)
{
    // A default-constructed File means no --input was given.
    if (o.input != juce::File())
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (o.input));
        if (reader == nullptr)
            fail ("cannot read " + o.input.getFullPathName());
        // Files longer than 600 s at their own rate are refused, the same limit as --seconds.
        if (reader->lengthInSamples > (juce::int64) (600.0 * reader->sampleRate))
            fail ("input longer than 600 s");

        // The file's rate replaces --rate, so the plug-in and the output file both run at the
        // input's rate.
        o.rate = reader->sampleRate;
        const auto length = (int) reader->lengthInSamples;
        juce::AudioBuffer<float> audio (2, length);
        reader->read (&audio, 0, length, 0, true, true); // a mono file fills both channels
        return audio;
    }

    // The defaults give 4 s at 48000 Hz, which is 192000 samples.
    const auto length = (int) (o.seconds * o.rate);
    juce::AudioBuffer<float> audio (2, length);
    audio.clear();
    auto* left = audio.getWritePointer (0);
    juce::Random random (1); // the same demo every time

    if (o.signal == "impulse")
    {
        left[0] = 1.0f;
    }
    else if (o.signal == "clicks")
    {
        // A 5 ms decaying noise burst every half second.
        const auto period = (int) (0.5 * o.rate), burst = (int) (0.005 * o.rate);
        // With the defaults, period is 24000 samples and each burst is 240. Each burst's amplitude
        // falls linearly from 0.5 toward zero, and the inner bound stops a burst at the buffer's
        // end.
        for (int start = 0; start < length; start += period)
            for (int i = 0; i < burst && start + i < length; ++i)
                left[start + i] = 0.5f * (random.nextFloat() * 2.0f - 1.0f) * (1.0f - (float) i / (float) burst);
    }
    else if (o.signal == "tone")
    {
        // 440 Hz at -12 dBFS, half a second on, half a second off, with 5 ms fades.
        const auto period = (int) o.rate, on = period / 2, fade = (int) (0.005 * o.rate);
        // The period is one second, sounding in its first half. The envelope rises over fade
        // samples (240 at 48000 Hz), holds at 1, and falls over fade samples before the half ends.
        for (int i = 0; i < length; ++i)
        {
            const auto t = i % period;
            if (t >= on)
                continue;
            const auto envelope = (float) juce::jmin (1.0, juce::jmin (t, on - 1 - t) / (double) fade);
            // The phase comes from the absolute sample index, so the sine continues across the
            // silent halves.
            left[i] = 0.25f * envelope * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / o.rate);
        }
    }
    else
    {
        fail ("unknown signal " + o.signal + " (clicks, impulse or tone)");
    }

    // Only the left channel is generated; copying it makes both channels identical.
    audio.copyFrom (1, 0, audio, 0, 0, length);
    return audio;
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const Options& o)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, o.plugin.getFullPathName());
    if (types.isEmpty())
        fail ("no VST3 plug-in in " + o.plugin.getFullPathName());

    juce::String error;
    // Only the first type found in the bundle is instantiated.
    auto instance = format.createInstanceFromDescription (*types[0], o.rate, o.block, error);
    if (instance == nullptr)
        fail ("cannot load " + types[0]->name + ": " + error);

    // Stereo in and out matches the two-channel buffers below; a plug-in that refuses it ends the
    // run.
    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    if (! instance->setBusesLayout (stereo))
        fail (types[0]->name + " refuses stereo in and out");
    return instance;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    auto options = parse (args);

    const auto input = loadInput (options);
    const auto instance = loadPlugin (options);
    const auto inputLength = input.getNumSamples();
    // The tail is silence appended after the input: 3 s at 48000 Hz adds 144000 samples.
    const auto total = inputLength + (int) (options.tail * options.rate);

    juce::AudioBuffer<float> output (2, total);
    // One block buffer is reused for every call; setSize with avoidReallocating keeps its memory
    // when the last block is shorter.
    juce::AudioBuffer<float> block (2, options.block);
    juce::MidiBuffer midi;
    instance->prepareToPlay (options.rate, options.block);

    for (int start = 0; start < total; start += options.block)
    {
        const auto n = juce::jmin (options.block, total - start);
        block.setSize (2, n, false, false, true);
        // Cleared first, so past the input's end the plug-in receives silence, which renders the
        // tail.
        block.clear();
        for (int ch = 0; ch < 2; ++ch)
            if (start < inputLength)
                block.copyFrom (ch, 0, input, ch, start, juce::jmin (n, inputLength - start));

        instance->processBlock (block, midi);
        // No MIDI is sent; clearing drops anything the plug-in wrote into the buffer.
        midi.clear();

        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, start, block, ch, 0, n);
    }
    instance->releaseResources();

    // Deleted first because JUCE's file output stream would otherwise write into the existing file
    // rather than a fresh one.
    options.output.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (options.output.createOutputStream());
    if (stream == nullptr)
        fail ("cannot write " + options.output.getFullPathName());

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), options.rate, 2, 32, {}, 0));
    if (writer == nullptr)
        fail ("cannot write a WAV file at " + juce::String (options.rate) + " Hz");
    stream.release(); // the writer owns it now
    if (! writer->writeFromAudioSampleBuffer (output, 0, total))
        fail ("writing " + options.output.getFullPathName() + " failed");
    // Destroying the writer finishes the file and closes the stream it owns before the summary is
    // printed.
    writer.reset();

    // The peak is the largest absolute sample over both channels and all samples, shown in dBFS.
    std::cout << "Rendered " << options.output.getFullPathName() << " through " << instance->getName() << ": "
              << juce::String (total / options.rate, 2) << " s at " << options.rate << " Hz, peak "
              << juce::String (juce::Decibels::gainToDecibels (output.getMagnitude (0, total)), 1) << " dBFS\n";
    return 0;
}
