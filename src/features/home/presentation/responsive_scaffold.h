#pragma once

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace tarvik {

struct NavDestination {
    QString label;
    QString icon;
    QString selectedIcon;
};

// One destination in the rail or the bottom bar: glyph over label, the
// selection indicator behind the glyph and an optional danger dot (the crash
// badge) at the glyph's corner.
class NavDestinationButton : public QAbstractButton {
    Q_OBJECT
public:
    NavDestinationButton(NavDestination destination, bool rail, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    void setBadgeVisible(bool visible);
    bool isBadgeVisible() const { return m_badge; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    NavDestination m_destination;
    bool m_rail;
    bool m_selected = false;
    bool m_badge = false;
    bool m_hover = false;
};

// Lays out header, body and navigation: on a desktop a rail on the left, a
// one-pixel divider and a column of header above body; otherwise header,
// body and a bottom navigation bar. Holds no state of its own beyond the
// widgets it shows.
class ResponsiveScaffold : public QWidget {
    Q_OBJECT
public:
    ResponsiveScaffold(bool isDesktop, QList<NavDestination> destinations, int selectedIndex,
                       std::function<void(int)> onSelected, QWidget* header, QWidget* parent = nullptr);

    bool isDesktopLayout() const { return m_desktop; }
    void setSelectedIndex(int index);
    // Replaces the body; the previous body is deleted, unless it has this
    // property set true: then it is only hidden, to be shown again later.
    static constexpr const char* keepBodyProperty = "tarvikKeepBody";
    void setBody(QWidget* body);
    QWidget* body() const { return m_body; }
    void setBadgeVisible(int index, bool visible);
    NavDestinationButton* destinationButton(int index) const { return m_buttons.value(index); }

private:
    bool m_desktop;
    QList<NavDestinationButton*> m_buttons;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_body = nullptr;
    int m_bodyIndex = 0;
};

} // namespace tarvik
