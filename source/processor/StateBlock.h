#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

// A saved state block comes from a project file, which is outside input: it is
// read without trusting any part of it.
//
// The block is the framework's binary XML (magic "VC2!", text length, UTF-8
// text, a zero byte). Only text of the shape our states have always had is
// read: an optional XML declaration, one root element of any name and, inside
// it, elements with attributes and no content, white space between the tags.
// Anything else (text, comments, processing instructions, a DOCTYPE, deeper
// nesting, a malformed reference, malformed UTF-8) refuses the whole block. The
// reading is linear in the text, which is capped far above what a state needs.

// The state's XML, or null when the block is not a state of that shape.
std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes);

// A saved value as a finite number within [start, end], snapped to the range, or nothing.
std::optional<float> parseStateValue (const juce::String& text, const juce::NormalisableRange<float>& range);
