// Opens the built plug-in's editor in a real window, as a host does, and looks
// at it through the X server: screenshots, clicks and repeated opening.

#include "support/ParameterTable.h"
#include "support/PresetValues.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>

namespace
{
// JUCE installs its X error handlers only in a standalone app; without them a
// window on Xvfb (no window manager) takes the process down.
const bool standaloneForX = []
{
    juce::JUCEApplicationBase::createInstance = [] { return static_cast<juce::JUCEApplicationBase*> (nullptr); };
    return true;
}();

bool run (const juce::String& command)
{
    return std::system (command.toRawUTF8()) == 0;
}

void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// An X server of the test's own, so that no other test's window covers the
// screenshots or takes the clicks. Xvfb picks a free display number and, with
// -terminate, goes away when its last client (this process) has gone.
juce::String privateDisplay()
{
    static const juce::String display = []() -> juce::String
    {
        static juce::ChildProcess server;
        if (! server.start ({ "Xvfb", "-displayfd", "1", "-terminate", "-nolisten", "tcp", "-screen", "0", "1024x768x24" },
                            juce::ChildProcess::wantStdOut))
            return {};

        juce::String number;
        char c = 0;
        while (server.readProcessOutput (&c, 1) == 1 && c != '\n')
            number += c;

        return number.isNotEmpty() && number.containsOnly ("0123456789") ? ":" + number : juce::String();
    }();
    return display;
}

struct HostedEditorWindow : public ::testing::Test
{
    void SetUp() override
    {
        (void) standaloneForX;
        if (! run ("command -v xdotool import >/dev/null") || privateDisplay().isEmpty())
            GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick's import";

        // Before anything in this process, host or plug-in, opens a display; then
        // connect at once, so that the server lives exactly as long as this process.
        setenv ("DISPLAY", privateDisplay().toRawUTF8(), 1);
        ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr);

        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, juce::File (VELMORA_VST3_BUNDLE).getLinkedTarget().getFullPathName());
        ASSERT_EQ (types.size(), 1);
        juce::String error;
        instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;

        for (auto* p : instance->getParameters())
            if (p->getName (100) == "Page")
                page = p;
        ASSERT_NE (page, nullptr);
    }

    void TearDown() override { closeWindow(); }

    void openWindow()
    {
        window.reset (instance->createEditorIfNeeded());
        ASSERT_NE (window, nullptr);
        window->setTopLeftPosition (0, 0);
        window->addToDesktop (0);
        window->setVisible (true);
        pump (700);
    }

    void closeWindow()
    {
        if (window != nullptr)
        {
            instance->editorBeingDeleted (window.get());
            window.reset();
            pump (100);
        }
    }

    // The top left 800 x 400 of the screen, where the window sits.
    juce::Image screenshot (const juce::String& name)
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (name + ".png");
        EXPECT_TRUE (run ("import -window root -crop 800x400+0+0 +repage '" + file.getFullPathName() + "'"));
        return juce::ImageFileFormat::loadFrom (file);
    }

    void clickAt (int x, int y)
    {
        ASSERT_TRUE (run ("xdotool mousemove " + juce::String (x) + " " + juce::String (y) + " click 1"));
        pump (500);
        // Park the pointer off the window so that no hover lingers in the next shot.
        run ("xdotool mousemove 1000 700");
        pump (200);
    }

    juce::VST3PluginFormat format;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::AudioProcessorEditor> window;
    juce::AudioProcessorParameter* page = nullptr;
};

bool isKnobBlue (juce::Colour c)
{
    return std::abs (c.getRed() - 0x00) < 8 && std::abs (c.getGreen() - 0x4a) < 8 && std::abs (c.getBlue() - 0xad) < 8;
}

bool isWhite (juce::Colour c)
{
    return c.getRed() > 240 && c.getGreen() > 240 && c.getBlue() > 240;
}

// Xvfb's bare root window is a black and white weave, so look at blocks, not pixels.
bool allPixels (const juce::Image& image, juce::Rectangle<int> block, bool (*test) (juce::Colour))
{
    for (int y = block.getY(); y < block.getBottom(); ++y)
        for (int x = block.getX(); x < block.getRight(); ++x)
            if (! test (image.getPixelAt (x, y)))
                return false;
    return true;
}

bool isBlueSkin (juce::Colour c)
{
    return c.getBlue() > c.getRed() + 30;
}

bool isGreySkin (juce::Colour c)
{
    return std::abs (c.getBlue() - c.getRed()) <= 12 && c.getBlue() < 80;
}
} // namespace

TEST_F (HostedEditorWindow, ShowsBothPagesAndTheCaptionFlipsThem)
{
    openWindow();
    EXPECT_EQ (window->getWidth(), 800);
    EXPECT_EQ (window->getHeight(), 400);

    const auto front = screenshot ("editor-window-page-0");
    ASSERT_TRUE (front.isValid());
    EXPECT_TRUE (isBlueSkin (front.getPixelAt (20, 200)));
    EXPECT_TRUE (isKnobBlue (front.getPixelAt (400, 250))) << "decay knob";
    EXPECT_TRUE (isKnobBlue (front.getPixelAt (126, 166))) << "focus strength knob";
    EXPECT_TRUE (isWhite (front.getPixelAt (285, 114))) << "algorithm menu";
    EXPECT_TRUE (isWhite (front.getPixelAt (399, 361))) << "mix slider's value track";

    clickAt (723, 27); // the "Advanced" caption
    EXPECT_EQ (page->getValue(), 1.0f);

    const auto advanced = screenshot ("editor-window-page-1");
    ASSERT_TRUE (advanced.isValid());
    EXPECT_TRUE (isGreySkin (advanced.getPixelAt (20, 200)));
    EXPECT_TRUE (isKnobBlue (advanced.getPixelAt (127, 170))) << "space size knob";
    EXPECT_TRUE (isKnobBlue (advanced.getPixelAt (672, 277))) << "lo cut knob";
    EXPECT_TRUE (isGreySkin (advanced.getPixelAt (400, 330))) << "plain panel where the front page has its decay knob";

    clickAt (82, 27); // the "Dashboard" caption
    EXPECT_EQ (page->getValue(), 0.0f);
    EXPECT_TRUE (isKnobBlue (screenshot ("editor-window-back-to-page-0").getPixelAt (400, 250)));
}

TEST_F (HostedEditorWindow, ReopensOnTheSavedPageAndSurvivesRepeatedOpening)
{
    const auto desktopBefore = juce::Desktop::getInstance().getNumComponents();

    for (int i = 0; i < 8; ++i)
    {
        page->setValueNotifyingHost (i % 2 == 0 ? 1.0f : 0.0f);
        openWindow();

        if (i < 2)
        {
            const auto shot = screenshot ("editor-window-reopened-" + juce::String (i));
            EXPECT_EQ (isGreySkin (shot.getPixelAt (20, 200)), i % 2 == 0);
        }

        // Open the algorithm menu before closing now and then: it must go with the window.
        if (i % 4 == 3)
        {
            clickAt (400, 114);
            EXPECT_TRUE (allPixels (screenshot ("editor-window-menu-open"), { 285, 150, 5, 5 }, isWhite));
        }

        closeWindow();
        EXPECT_EQ (instance->getActiveEditor(), nullptr);
    }

    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), desktopBefore);

    // Nothing of the plug-in is left on the screen.
    const auto after = screenshot ("editor-window-closed");
    EXPECT_FALSE (allPixels (after, { 395, 245, 5, 5 }, isKnobBlue));
    EXPECT_FALSE (allPixels (after, { 285, 114, 5, 5 }, isWhite)) << "the algorithm menu or its pop-up";
    EXPECT_FALSE (allPixels (after, { 285, 150, 5, 5 }, isWhite)) << "the algorithm menu's pop-up";
}

TEST_F (HostedEditorWindow, AlgorithmChosenInTheEditorReachesTheHost)
{
    openWindow();
    clickAt (400, 114); // opens the algorithm menu
    clickAt (360, 302); // its seventh item

    // The host sees the choice and every value the preset set.
    const auto& row = algorithmPresets[6];
    const auto& parameters = instance->getParameters();
    EXPECT_NEAR (parameters[0]->getValue(), 6.0f / 20.0f, 1e-6f);
    for (size_t i = 0; i < expectedParameters.size(); ++i)
    {
        const auto& p = expectedParameters[i];
        if (p.setByPresets)
        {
            EXPECT_NEAR (p.start + parameters[(int) i]->getValue() * (p.end - p.start), presetValue (row, p.id), 1e-5 * (p.end - p.start)) << p.id;
        }
    }
}
