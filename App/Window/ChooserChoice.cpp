#include "ChooserChoice.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace
{
bool namesKde(const std::string& currentDesktop)
{
    std::size_t start = 0;
    while (start <= currentDesktop.size())
    {
        const std::size_t end = std::min(currentDesktop.find(':', start), currentDesktop.size());
        std::string name = currentDesktop.substr(start, end - start);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (name == "KDE")
            return true;
        start = end + 1;
    }
    return false;
}
}

std::vector<ChooserKind> choosersToTry(const ChooserSurroundings& surroundings)
{
    std::vector<ChooserKind> kinds;
    const bool kde = namesKde(surroundings.currentDesktop);
    // GNOME's and the GTK backend make the portal's dialog transient for the
    // window, on X11 and on Wayland alike (they open it on Xwayland). KDE's
    // opens a native dialog tied to nothing under KWin on Wayland, beneath
    // the window: on KDE, kdialog, attached on X11, serves instead. kdialog
    // is started on X11 on Wayland too, so the session's kind changes
    // nothing here.
    if (surroundings.portalAnswers && ! kde)
        kinds.push_back(ChooserKind::portal);
    if (surroundings.kdialogInstalled)
        kinds.push_back(ChooserKind::kdialog);
    kinds.push_back(ChooserKind::toolkit);
    if (surroundings.zenityInstalled)
        kinds.push_back(ChooserKind::zenity);
    return kinds;
}

ChooserTurns::ChooserTurns(std::vector<ChooserKind> kinds)
    : m_kinds(std::move(kinds))
{
}

std::optional<ChooserKind> ChooserTurns::next()
{
    if (m_next >= m_kinds.size())
        return std::nullopt;
    return m_kinds[m_next++];
}

bool ChooserTurns::ended(ChooserEnd end) const
{
    return end == ChooserEnd::chosen || end == ChooserEnd::cancelled;
}

const char* nameOf(ChooserKind kind)
{
    switch (kind)
    {
        case ChooserKind::portal: return "portal";
        case ChooserKind::kdialog: return "kdialog";
        case ChooserKind::toolkit: return "toolkit";
        case ChooserKind::zenity: return "zenity";
    }
    return "";
}
