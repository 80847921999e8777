// Which element tags each container turns into controls, with which
// layered-drawing flag, and the walk that creates them from a layout.
#pragma once
#include <windows.h>
#include <functional>
#include <string>

class TiXmlElement;
class CBaseElementCtl;
class CControlList;

enum class ControlContainer { PromptWindow, MainWindow, Panel, TabList };

// Whether the container creates a control for the tag (exact, with case).
bool ContainerAcceptsTag(ControlContainer container, const std::string& tag);
// The layered-drawing flag a control of `tag` gets in that container.
bool LayeredFlagFor(ControlContainer container, const std::string& tag, bool containerLayered);

// Makes the control object for a tag (not yet parsed); null for unknown tags.
CBaseElementCtl* CreateControlForTag(const std::string& tag, HWND owner, bool layered);

// Replaces the kind made for a tag (tests use their own kinds); an empty
// function restores the built-in one.
using ControlCreator = std::function<CBaseElementCtl*(HWND owner, bool layered)>;
void SetControlCreator(const std::string& tag, ControlCreator creator);

// Creates, parses and appends one control per known child element of
// `parent`, in document order; each control is moved by dx, dy after
// parsing (panels pass their own position). Returns how many were created.
int CreateChildControls(TiXmlElement* parent, ControlContainer container, HWND owner, bool containerLayered,
                        int dx, int dy, CControlList& list);
