/*
 * Loads the plug-in's VST3 bundle library with dlopen and drives its component and controller the
 * way a host would, so tests can reach the plug-in without a full host. Module enters the library
 * once per process and holds its factory. Instance creates the first audio-effect class,
 * initializes the component and controller with one shared host application, connects them both
 * ways, gives the controller the component's state, activates the stereo buses and starts
 * processing. ParameterChanges, MemoryStream and ComponentHandler are host-side versions of the
 * parameter-change, stream and edit-callback interfaces that process and the state calls hand to
 * the plug-in. Calls keep the VST3 order: set up while inactive, activate, then process, and tear
 * down in reverse.
 */
#include "DirectHost.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <pluginterfaces/base/ipluginbase.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace direct
{
namespace
{
using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::kResultTrue;

// Asks the object for Interface by its iid and throws if it is missing. Under VST3 rules the
// returned pointer holds a reference, which the Instance destructor releases.
template <typename Interface>
Interface* query (Steinberg::FUnknown& object)
{
    Interface* result = nullptr;
    if (object.queryInterface (Interface::iid, reinterpret_cast<void**> (&result)) != kResultOk || result == nullptr)
        throw std::runtime_error ("the plug-in lacks an interface a host needs");
    return result;
}

// Only kResultOk passes, so kResultFalse or any error code becomes an exception naming the step.
void check (tresult result, const char* what)
{
    if (result != kResultOk)
        throw std::runtime_error (std::string (what) + " failed");
}

// The bundle's module, entered once for the whole test process.
class Module
{
public:
    // The function-local static opens the library only on first use, and its destructor runs when
    // the process exits.
    static Module& get()
    {
        static Module module;
        return module;
    }

    Steinberg::IPluginFactory& factory() { return *factoryPtr; }

private:
    Module()
    {
        // Follows any symlink to the bundle, then takes the Linux x86_64 binary inside its
        // Contents folder.
        const auto path = juce::File (VELMORA_VST3_BUNDLE).getLinkedTarget().getChildFile ("Contents/x86_64-linux/Velmora.so");
        // RTLD_NOW resolves every symbol at load, so a missing one fails here; RTLD_LOCAL keeps
        // the plug-in's symbols out of the global namespace.
        handle = dlopen (path.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            throw std::runtime_error (dlerror());

        using Entry = bool (*) (void*);
        using GetFactory = Steinberg::IPluginFactory* (*)();
        const auto entry = reinterpret_cast<Entry> (dlsym (handle, "ModuleEntry"));
        const auto getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory"));
        // ModuleEntry must succeed before GetPluginFactory is called, and the assignment inside
        // the condition stores the factory.
        if (entry == nullptr || getFactory == nullptr || ! entry (handle) || (factoryPtr = getFactory()) == nullptr)
            throw std::runtime_error ("the bundle's module did not start");
    }

    // Releases the factory before ModuleExit, so the module shuts down with no reference left from
    // this host.
    ~Module()
    {
        factoryPtr->release();
        if (const auto exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
            exit();
    }

    void* handle = nullptr;
    Steinberg::IPluginFactory* factoryPtr = nullptr;
};

// A single static object serves as host for every instance. Its reference counting does nothing
// and returns 1 because it lives for the whole process.
class HostApplication final : public vst::IHostApplication
{
public:
    tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (iid, vst::IHostApplication::iid)
            || Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::FUnknown::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    // Copies the UTF-16 literal with its terminator: 17 characters plus the nul make 18 char16
    // units, well within String128.
    tresult PLUGIN_API getName (vst::String128 name) override
    {
        const char16_t text[] = u"Velmora test host";
        std::memcpy (name, text, sizeof text);
        return kResultOk;
    }

    // Refuses every request, so the plug-in gets no host-created objects from this host.
    tresult PLUGIN_API createInstance (Steinberg::TUID, Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return kResultFalse;
    }
};

HostApplication hostApplication;

// Returns the cid of the first class in the audio-effect category. The cid is copied into a static
// buffer so the pointer stays valid after info goes out of scope. Each call writes the same first
// match into that buffer.
const char* audioEffectClass()
{
    auto& factory = Module::get().factory();
    for (int32 i = 0; i < factory.countClasses(); ++i)
    {
        Steinberg::PClassInfo info {};
        if (factory.getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
        {
            static Steinberg::TUID cid;
            std::memcpy (cid, info.cid, sizeof cid);
            return reinterpret_cast<const char*> (cid);
        }
    }
    throw std::runtime_error ("the bundle holds no audio effect");
}
} // namespace

// Groups points by parameter id, one queue per id in order of first appearance, with points in the
// given order. Example: (A,0,0.1), (B,5,0.2), (A,10,0.3) give queue A with two points and queue B
// with one.
ParameterChanges::ParameterChanges (const std::vector<Point>& points)
{
    for (const auto& p : points)
    {
        int32 index = 0;
        addParameterData (p.id, index)->addPoint (p.offset, p.value, index);
    }
}

// Gives, for each non-empty queue, the value of its last point, which is the final value the
// plug-in wrote for that parameter in the block.
std::map<vst::ParamID, double> ParameterChanges::lastValues() const
{
    std::map<vst::ParamID, double> result;
    for (const auto& queue : queues)
        if (! queue.points.empty())
            result[queue.id] = queue.points.back().second;
    return result;
}

int32 PLUGIN_API ParameterChanges::getParameterCount()
{
    return (int32) queues.size();
}

vst::IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData (int32 index)
{
    return index >= 0 && index < getParameterCount() ? &queues[(size_t) index] : nullptr;
}

// Searches the queues in order. On a match, index holds its position. Otherwise the loop leaves
// index equal to the old count, which is the slot emplace_back fills.
vst::IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData (const vst::ParamID& id, int32& index)
{
    for (index = 0; index < getParameterCount(); ++index)
        if (queues[(size_t) index].id == id)
            return &queues[(size_t) index];
    return &queues.emplace_back (id);
}

tresult PLUGIN_API ParameterChanges::Queue::getPoint (int32 index, int32& offset, vst::ParamValue& value)
{
    if (index < 0 || index >= getPointCount())
        return kResultFalse;
    offset = points[(size_t) index].first;
    value = points[(size_t) index].second;
    return kResultTrue;
}

// Appends without sorting by offset. index gets the new point's position, which equals the count
// before the append.
tresult PLUGIN_API ParameterChanges::Queue::addPoint (int32 offset, vst::ParamValue value, int32& index)
{
    index = getPointCount();
    points.emplace_back (offset, value);
    return kResultTrue;
}

tresult PLUGIN_API MemoryStream::queryInterface (const Steinberg::TUID iid, void** obj)
{
    using Steinberg::FUnknownPrivate::iidEqual;
    if (iidEqual (iid, Steinberg::IBStream::iid) || iidEqual (iid, Steinberg::FUnknown::iid))
        *obj = static_cast<Steinberg::IBStream*> (this);
    else if (iidEqual (iid, Steinberg::ISizeableStream::iid))
        *obj = static_cast<Steinberg::ISizeableStream*> (this);
    else
        *obj = nullptr;
    return *obj != nullptr ? kResultOk : Steinberg::kNoInterface;
}

// Negative counts become zero, and a position past the end leaves nothing to read, so such reads
// return 0 bytes with kResultOk. Example: 10 bytes at position 8 with 5 requested gives n = 2.
tresult PLUGIN_API MemoryStream::read (void* buffer, int32 numBytes, int32* numBytesRead)
{
    const auto n = std::min ((size_t) std::max (0, numBytes), bytes.size() - std::min (position, bytes.size()));
    if (n > 0)
        std::memcpy (buffer, bytes.data() + position, n);
    position += n;
    if (numBytesRead != nullptr)
        *numBytesRead = (int32) n;
    return kResultOk;
}

// Grows the buffer so position + n fits. After a seek past the end, the gap is zero-filled by
// resize. Example: 10 bytes, position 12, write 3 gives size 15 with bytes 10 and 11 zero.
tresult PLUGIN_API MemoryStream::write (void* buffer, int32 numBytes, int32* numBytesWritten)
{
    const auto n = (size_t) std::max (0, numBytes);
    if (bytes.size() < position + n)
        bytes.resize (position + n);
    if (n > 0)
        std::memcpy (bytes.data() + position, buffer, n);
    position += n;
    if (numBytesWritten != nullptr)
        *numBytesWritten = (int32) n;
    return kResultOk;
}

// Seek-set measures from 0, seek-cur from the position, and any other mode from the end. A
// negative target is rejected, but one past the end is allowed, and later reads and writes handle
// it.
tresult PLUGIN_API MemoryStream::seek (Steinberg::int64 pos, int32 mode, Steinberg::int64* result)
{
    const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? (Steinberg::int64) position : (Steinberg::int64) bytes.size();
    if (base + pos < 0)
        return kResultFalse;
    position = (size_t) (base + pos);
    if (result != nullptr)
        *result = (Steinberg::int64) position;
    return kResultTrue;
}

tresult PLUGIN_API MemoryStream::tell (Steinberg::int64* pos)
{
    *pos = (Steinberg::int64) position;
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::getStreamSize (Steinberg::int64& size)
{
    size = (Steinberg::int64) bytes.size();
    return kResultOk;
}

// Leaves the position alone, so it may end up past the new end.
tresult PLUGIN_API MemoryStream::setStreamSize (Steinberg::int64 size)
{
    bytes.resize ((size_t) size);
    return kResultOk;
}

// Returns a copy taken under the lock, so a test can inspect it while the plug-in keeps recording
// from another thread.
std::vector<ComponentHandler::Edit> ComponentHandler::edits() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return recorded;
}

// Keeps the last performed value per id and ignores begin and end. It locks only through edits(),
// because std::mutex would deadlock if locked twice.
std::map<vst::ParamID, double> ComponentHandler::performed() const
{
    std::map<vst::ParamID, double> result;
    for (const auto& edit : edits())
        if (edit.kind == Edit::Kind::perform)
            result[edit.id] = edit.value;
    return result;
}

void ComponentHandler::clear()
{
    const std::lock_guard<std::mutex> guard (lock);
    recorded.clear();
}

tresult PLUGIN_API ComponentHandler::beginEdit (vst::ParamID id)
{
    const std::lock_guard<std::mutex> guard (lock);
    recorded.push_back ({ Edit::Kind::begin, id, 0.0 });
    return kResultOk;
}

// The hook runs before the lock is taken, so a hook that calls edits() or clear() does not
// deadlock.
tresult PLUGIN_API ComponentHandler::performEdit (vst::ParamID id, vst::ParamValue value)
{
    if (duringPerformEdit)
        duringPerformEdit();
    const std::lock_guard<std::mutex> guard (lock);
    recorded.push_back ({ Edit::Kind::perform, id, value });
    return kResultOk;
}

tresult PLUGIN_API ComponentHandler::endEdit (vst::ParamID id)
{
    const std::lock_guard<std::mutex> guard (lock);
    recorded.push_back ({ Edit::Kind::end, id, 0.0 });
    return kResultOk;
}

Instance::Instance (int maxSamplesPerBlock)
{
    auto& factory = Module::get().factory();
    // The component comes first because the controller's class id is read from it.
    check (factory.createInstance (audioEffectClass(), vst::IComponent::iid, reinterpret_cast<void**> (&componentPtr)), "createInstance");
    check (componentPtr->initialize (&hostApplication), "the component's initialize");
    processorPtr = query<vst::IAudioProcessor> (*componentPtr);

    Steinberg::TUID controllerClass;
    check (componentPtr->getControllerClassId (controllerClass), "getControllerClassId");
    check (factory.createInstance (controllerClass, vst::IEditController::iid, reinterpret_cast<void**> (&controllerPtr)),
           "the controller's createInstance");
    check (controllerPtr->initialize (&hostApplication), "the controller's initialize");

    // Connects both ways so messages flow each way. Each query adds a reference that the
    // destructor releases.
    componentPoint = query<vst::IConnectionPoint> (*componentPtr);
    controllerPoint = query<vst::IConnectionPoint> (*controllerPtr);
    check (componentPoint->connect (controllerPoint), "the component's connect");
    check (controllerPoint->connect (componentPoint), "the controller's connect");
    check (controllerPtr->setComponentHandler (&handler), "setComponentHandler");

    // Hosts hand the controller the component's state.
    MemoryStream stream (state());
    // The result is not checked, so a controller that rejects the state does not stop
    // construction.
    controllerPtr->setComponentState (&stream);

    // Activates only bus 0 in each direction, which matches the single stereo bus that process
    // passes.
    componentPtr->activateBus (vst::kAudio, vst::kInput, 0, true);
    componentPtr->activateBus (vst::kAudio, vst::kOutput, 0, true);
    prepare (maxSamplesPerBlock);
}

// Undoes construction in reverse order. It ends by releasing all five references: two from
// createInstance and three from query.
Instance::~Instance()
{
    processorPtr->setProcessing (false);
    componentPtr->setActive (false);
    componentPoint->disconnect (controllerPoint);
    controllerPoint->disconnect (componentPoint);
    controllerPtr->setComponentHandler (nullptr);
    controllerPtr->terminate();
    componentPtr->terminate();
    for (Steinberg::FUnknown* object : std::initializer_list<Steinberg::FUnknown*> { componentPoint, controllerPoint, processorPtr, controllerPtr, componentPtr })
        object->release();
}

// Hashes the string with juce::String::hashCode and clears the top bit, giving a 31-bit id.
// Example: a hash of 0xffffffff becomes 0x7fffffff.
vst::ParamID Instance::idOf (const char* parameterID)
{
    return static_cast<vst::ParamID> (juce::String (parameterID).hashCode()) & 0x7fffffffu;
}

// Scans the controller's parameters for the kIsBypass flag and throws if none has it.
vst::ParamID Instance::bypassId()
{
    for (int32 i = 0; i < controllerPtr->getParameterCount(); ++i)
        if (vst::ParameterInfo info {}; controllerPtr->getParameterInfo (i, info) == kResultOk && (info.flags & vst::ParameterInfo::kIsBypass) != 0)
            return info.id;
    throw std::runtime_error ("no bypass parameter");
}

// setupProcessing is allowed only while inactive, so processing stops and the component
// deactivates first. The 48000 Hz rate matches the one process puts in its context.
void Instance::prepare (int maxSamplesPerBlock)
{
    processorPtr->setProcessing (false);
    componentPtr->setActive (false);
    vst::ProcessSetup setup { vst::kRealtime, vst::kSample32, maxSamplesPerBlock, 48000.0 };
    check (processorPtr->setupProcessing (setup), "setupProcessing");
    check (componentPtr->setActive (true), "setActive");
    processorPtr->setProcessing (true);
}

// Builds one block with one input and one output bus of exactly two channels, so inputs and
// outputs must each hold two pointers to numSamples floats. The context carries only the sample
// rate and the playing flag.
tresult process (vst::IAudioProcessor& processor, float* const* inputs, float* const* outputs, int numSamples,
                 ParameterChanges* changesIn, ParameterChanges* changesOut, bool playing)
{
    vst::AudioBusBuffers in, out;
    in.numChannels = out.numChannels = 2;
    in.channelBuffers32 = const_cast<float**> (inputs);
    out.channelBuffers32 = const_cast<float**> (outputs);

    vst::ProcessContext context {};
    context.sampleRate = 48000.0;
    context.state = playing ? vst::ProcessContext::kPlaying : 0;

    vst::ProcessData data;
    data.processMode = vst::kRealtime;
    data.symbolicSampleSize = vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
    data.inputParameterChanges = changesIn;
    data.outputParameterChanges = changesOut;
    data.processContext = &context;
    return processor.process (data);
}

tresult Instance::process (float* const* inputs, float* const* outputs, int numSamples, ParameterChanges* changesIn,
                           ParameterChanges* changesOut, bool playing)
{
    return direct::process (*processorPtr, inputs, outputs, numSamples, changesIn, changesOut, playing);
}

// Serializes the component into a fresh stream and returns a copy of its bytes.
std::vector<char> Instance::state()
{
    MemoryStream stream;
    check (componentPtr->getState (&stream), "getState");
    return stream.data();
}

// Returns the result instead of checking it, so tests can see the plug-in reject bad bytes.
tresult Instance::setState (std::vector<char> bytes)
{
    MemoryStream stream (std::move (bytes));
    return componentPtr->setState (&stream);
}

// Reads the state as JUCE binary XML and maps each child's id attribute to its value attribute.
// Example: a child with id x and value 0.5 gives {x, 0.5}. State that does not decode gives an
// empty map.
std::map<std::string, double> Instance::savedValues()
{
    const auto bytes = state();
    std::map<std::string, double> values;
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.data(), (int) bytes.size()))
        for (const auto* child : xml->getChildIterator())
            values[child->getStringAttribute ("id").toStdString()] = child->getDoubleAttribute ("value");
    return values;
}
} // namespace direct
