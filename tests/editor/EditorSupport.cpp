/*
 * Helpers that let the editor tests drive a real processor and editor the way a host would.
 * OpenEditor owns both, finds controls among the editor's direct children, and reads parameters
 * through the processor's state. HostSpy counts the gesture and change callbacks the processor
 * sends to its listeners. The mouse helpers inject events through the window's peer, so they only
 * work after showOnDesktop has given the editor a peer.
 */
#include "EditorSupport.h"

#include <stdexcept>

namespace
{
// JUCE installs its X error handlers only in a standalone app; without them a
// window on Xvfb (no window manager) takes the process down.
const bool standaloneForX = []
{
    // This runs during static initialisation, before any test builds an editor; the factory is
    // never called.
    juce::JUCEApplicationBase::createInstance = [] { return static_cast<juce::JUCEApplicationBase*> (nullptr); };
    return true;
}();

// Only direct children are searched, and the first match in child order wins; an empty name
// matches any child of the type.
template <typename Type>
Type* findChild (const juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
        if (auto* typed = dynamic_cast<Type*> (child); typed != nullptr && (name.isEmpty() || child->getName() == name))
            return typed;
    return nullptr;
}

void sendMouse (juce::Component& target, juce::Point<float> at, juce::ModifierKeys mods)
{
    auto* peer = target.getPeer();
    if (peer == nullptr)
        throw std::logic_error ("the component is not on the desktop");

    // handleMouseEvent takes positions relative to the peer's top-level component, so the point is
    // converted from the target's own coordinates.
    const auto inPeer = peer->getComponent().getLocalPoint (&target, at);
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer, mods,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::Time::currentTimeMillis());
}
} // namespace

// Naming standaloneForX here keeps the initialiser linked into every test that opens an editor.
OpenEditor::OpenEditor()
    : editor (dynamic_cast<VelmoraAudioProcessorEditor*> (processor.createEditor()))
{
    (void) standaloneForX;
}

OpenEditor::~OpenEditor()
{
    // The processor is told first so it drops its pointer to the editor before the editor is
    // destroyed.
    processor.editorBeingDeleted (editor.get());
    editor.reset();
}

void OpenEditor::showOnDesktop()
{
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);
    // Delivers the window's set-up messages before any test sends mouse events.
    pumpMessages();
}

juce::Slider& OpenEditor::slider (const juce::String& parameterID) const
{
    if (auto* s = findChild<juce::Slider> (*editor, parameterID))
        return *s;
    throw std::out_of_range (("no slider " + parameterID).toStdString());
}

juce::Label& OpenEditor::label (const juce::String& parameterID) const
{
    // This relies on each label being added directly after its slider; if the next child is not a
    // Label, the reference cast throws std::bad_cast.
    const auto index = editor->getIndexOfChildComponent (&slider (parameterID));
    return dynamic_cast<juce::Label&> (*editor->getChildComponent (index + 1));
}

// Takes the first ComboBox of any name.
juce::ComboBox& OpenEditor::algorithmBox() const { return *findChild<juce::ComboBox> (*editor, {}); }

juce::Button& OpenEditor::pageButton() const { return *findChild<juce::Button> (*editor, "pageNav"); }

juce::RangedAudioParameter& OpenEditor::parameter (const juce::String& parameterID) const
{
    return *processor.apvts.getParameter (parameterID);
}

float OpenEditor::value (const juce::String& parameterID) const
{
    // The raw value is in the parameter's own units, not the 0 to 1 host range.
    return processor.apvts.getRawParameterValue (parameterID)->load();
}

// The spy must be destroyed before the processor it listens to.
HostSpy::HostSpy (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }

HostSpy::~HostSpy() { processor.removeListener (this); }

// Each parameter index must have as many ends as begins. For example, begins {3:2} with ends {3:2}
// gives 2, and begins {3:2} with ends {3:1} gives -1.
int HostSpy::gestures() const
{
    int total = 0;
    for (const auto& [index, count] : begins)
    {
        const auto end = ends.find (index);
        if (end == ends.end() || end->second != count)
            return -1;
        total += count;
    }
    // Catches ends on indices that never began: begins {} with ends {4:1} skips the loop and
    // returns -1 here.
    return ends.size() == begins.size() ? total : -1;
}

bool hasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

void pumpMessages()
{
    // Twenty 1 ms passes, so messages posted by handlers during earlier passes are delivered too.
    for (int i = 0; i < 20; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}

void mouseDown (juce::Component& c, juce::Point<float> at)
{
    sendMouse (c, at, {});
    // A move with no buttons comes first, so the pointer is over the target when the press
    // arrives.
    sendMouse (c, at, juce::ModifierKeys::leftButtonModifier);
}

void mouseDrag (juce::Component& c, juce::Point<float> at) { sendMouse (c, at, juce::ModifierKeys::leftButtonModifier); }

void mouseUp (juce::Component& c, juce::Point<float> at) { sendMouse (c, at, {}); }
