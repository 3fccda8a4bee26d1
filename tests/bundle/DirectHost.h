#pragma once

// A small VST3 host of our own, for what JUCE's hosting keeps to itself: it
// creates the bundle's component and edit controller from the module's factory,
// joins them as hosts do, stands in for the host's component handler and makes
// process() calls with parameter changes of its own, in its own order.

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace direct
{
namespace vst = Steinberg::Vst;
using Steinberg::int32;
using Steinberg::tresult;

// Objects a test keeps on its stack: no reference counting, no other interfaces.
template <typename Interface>
struct Unshared : Interface
{
    tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};

// A process call's parameter changes, as a host passes them in and takes them out.
class ParameterChanges final : public Unshared<vst::IParameterChanges>
{
public:
    struct Point
    {
        vst::ParamID id;
        int32 offset;
        double value;
    };

    ParameterChanges() = default;
    // One queue per point's parameter, in the order given.
    explicit ParameterChanges (const std::vector<Point>& points);

    // The last value of each queue.
    std::map<vst::ParamID, double> lastValues() const;

    int32 PLUGIN_API getParameterCount() override;
    vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override;
    vst::IParamValueQueue* PLUGIN_API addParameterData (const vst::ParamID& id, int32& index) override;

private:
    struct Queue final : Unshared<vst::IParamValueQueue>
    {
        explicit Queue (vst::ParamID idIn) : id (idIn) {}
        vst::ParamID PLUGIN_API getParameterId() override { return id; }
        int32 PLUGIN_API getPointCount() override { return (int32) points.size(); }
        tresult PLUGIN_API getPoint (int32 index, int32& offset, vst::ParamValue& value) override;
        tresult PLUGIN_API addPoint (int32 offset, vst::ParamValue value, int32& index) override;

        vst::ParamID id;
        std::vector<std::pair<int32, double>> points;
    };

    std::deque<Queue> queues; // stable addresses
};

// A host's stream over bytes in memory, sizeable as most hosts' are.
class MemoryStream final : public Steinberg::IBStream, public Steinberg::ISizeableStream
{
public:
    MemoryStream() = default;
    explicit MemoryStream (std::vector<char> bytesIn) : bytes (std::move (bytesIn)) {}

    const std::vector<char>& data() const { return bytes; }

    tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override;
    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override;
    tresult PLUGIN_API seek (Steinberg::int64 pos, int32 mode, Steinberg::int64* result) override;
    tresult PLUGIN_API tell (Steinberg::int64* pos) override;
    tresult PLUGIN_API getStreamSize (Steinberg::int64& size) override;
    tresult PLUGIN_API setStreamSize (Steinberg::int64 size) override;

private:
    std::vector<char> bytes;
    size_t position = 0;
};

// What the plug-in tells its host through the component handler.
class ComponentHandler final : public Unshared<vst::IComponentHandler>
{
public:
    struct Edit
    {
        enum class Kind { begin, perform, end } kind;
        vst::ParamID id;
        double value;
    };

    // Runs inside every performEdit, as a slow or locking host does.
    std::function<void()> duringPerformEdit;

    std::vector<Edit> edits() const;
    // The last value each parameter was given by an edit.
    std::map<vst::ParamID, double> performed() const;
    void clear();

    tresult PLUGIN_API beginEdit (vst::ParamID id) override;
    tresult PLUGIN_API performEdit (vst::ParamID id, vst::ParamValue value) override;
    tresult PLUGIN_API endEdit (vst::ParamID id) override;
    tresult PLUGIN_API restartComponent (int32) override { return Steinberg::kResultOk; }

private:
    mutable std::mutex lock;
    std::vector<Edit> recorded;
};

// One process() call as a host makes it: one stereo bus in and one out at
// 48 kHz (the same arrays for in-place processing), the transport playing or
// not, the host's parameter changes in and the plug-in's own out.
tresult process (vst::IAudioProcessor& processor, float* const* inputs, float* const* outputs, int numSamples,
                 ParameterChanges* changesIn, ParameterChanges* changesOut, bool playing);

// One instance of the bundle's plug-in: component and edit controller, created,
// joined, set up for 48 kHz stereo and active, as a host prepares it.
class Instance
{
public:
    explicit Instance (int maxSamplesPerBlock = 512);
    ~Instance();

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    vst::IComponent& component() { return *componentPtr; }
    vst::IAudioProcessor& processor() { return *processorPtr; }
    vst::IEditController& controller() { return *controllerPtr; }
    ComponentHandler handler;

    // The host's identifier of a parameter: a hash of its own, top bit cleared.
    static vst::ParamID idOf (const char* parameterID);
    vst::ParamID bypassId();

    // Sets up processing for another largest block and activates again.
    void prepare (int maxSamplesPerBlock);

    tresult process (float* const* inputs, float* const* outputs, int numSamples, ParameterChanges* changesIn = nullptr,
                     ParameterChanges* changesOut = nullptr, bool playing = true);

    // The component's state, as a host saves it, and setState's answer to any bytes.
    std::vector<char> state();
    tresult setState (std::vector<char> bytes);
    // The parameter values the plug-in saves, by identifier.
    std::map<std::string, double> savedValues();

private:
    vst::IComponent* componentPtr = nullptr;
    vst::IAudioProcessor* processorPtr = nullptr;
    vst::IEditController* controllerPtr = nullptr;
    vst::IConnectionPoint* componentPoint = nullptr;
    vst::IConnectionPoint* controllerPoint = nullptr;
};
} // namespace direct
