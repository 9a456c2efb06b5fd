#pragma once

// Recorded-style terminal streams for the differential tests of the screen:
// every way a screen scrolls, redraws and mixes wide, combining and invalid
// input.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QRandomGenerator>

#include <iterator>

namespace tarvik::test {

inline QByteArray lines(int count, int width, bool colour)
{
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        if (colour)
            out += "\x1b[3" + QByteArray::number(i % 8) + "m" + (i % 3 ? "\x1b[1m" : "") + "[INFO] ";
        out += "line " + QByteArray::number(i) + " " + QByteArray(width % 97 + i % 13, char('a' + i % 26));
        out += colour ? "\x1b[0m\r\n" : "\r\n";
    }
    return out;
}

// Streams that scroll in every way the screen knows.
inline QList<QPair<QByteArray, QByteArray>> streams()
{
    QList<QPair<QByteArray, QByteArray>> out;
    out << qMakePair(QByteArray("plain lines"), lines(120, 70, false));
    out << qMakePair(QByteArray("colour logs"), lines(120, 40, true));
    out << qMakePair(QByteArray("long wrapped lines"), [] {
        QByteArray s;
        for (int i = 0; i < 20; ++i)
            s += QByteArray(250 + i * 7, char('A' + i % 26)) + "\r\n";
        return s;
    }());
    out << qMakePair(QByteArray("scroll regions"), [] {
        QByteArray s = "\x1b[2J\x1b[H" + lines(30, 20, false);
        s += "\x1b[5;15r\x1b[15;1H" + lines(25, 30, true);          // region scroll up
        s += "\x1b[5;1H\x1bM\x1bM\x1bM\x1b[2T\x1b[3S";              // reverse index, scroll down/up
        s += "\x1b[7;1H\x1b[4L\x1b[2M\x1b[44m\x1b[3L\x1b[0m";        // insert/delete lines with colour
        s += "\x1b[r\x1b[24;1H" + lines(10, 10, false);              // whole screen again
        s += "\x1b[1;24r\x1b[?6h\x1b[10;1H" + lines(5, 5, false) + "\x1b[?6l\x1b[r";
        return s;
    }());
    out << qMakePair(QByteArray("editor on the alternate screen"), [] {
        QByteArray s = lines(30, 20, false) + "\x1b[?1049h\x1b[H\x1b[2J";
        for (int i = 1; i <= 24; ++i)
            s += "\x1b[" + QByteArray::number(i) + ";1H~ " + QByteArray::number(i);
        s += "\x1b[1;23r\x1b[23;1H" + lines(40, 30, true);         // scrolling the file
        s += "\x1b[1;1H\x1b[5L\x1b[3;1H\x1b[2M\x1bM\x1bM";
        s += "\x1b[r\x1b[?1049l" + lines(5, 5, false);
        return s;
    }());
    out << qMakePair(QByteArray("top-like redraw"), [] {
        QByteArray s;
        for (int frame = 0; frame < 6; ++frame) {
            s += "\x1b[H";
            for (int r = 1; r <= 24; ++r)
                s += "\x1b[" + QByteArray::number(r) + ";1H\x1b[K" + (r == 7 ? "\x1b[7m" : "") + "  PID " +
                     QByteArray::number(r * 37 + frame) + " user  20   0  " + QByteArray::number(frame * r) +
                     "\x1b[0m";
            s += "\x1b[24;1H\r\n";
        }
        return s;
    }());
    out << qMakePair(QByteArray("wide and combining"), [] {
        QByteArray s;
        for (int i = 0; i < 60; ++i)
            s += QByteArray("\xe6\x97\xa5\xe6\x9c\xac e\xcc\x81 \xf0\x9f\x98\x80 ") + QByteArray::number(i) + "\r\n";
        return s;
    }());
    out << qMakePair(QByteArray("margins and cell edits"), [] {
        QByteArray s = "\x1b[2J\x1b[H" + lines(30, 50, true);
        // Left/right margins: scrolls of part of each row.
        s += "\x1b[?69h\x1b[3;20s\x1b[4;12r\x1b[12;5H" + lines(8, 30, false);
        s += "\x1b[5;5H\x1b[2L\x1b[3M\x1b[2S\x1b[1T\x1b[4@\x1b[2P\x1b[3 @\x1b[2 A";
        s += "\x1b[r\x1b[s\x1b[?69l";
        // Wide characters cut by inserts, deletes and erases.
        s += "\x1b[10;1H\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e x \x1b[10;2H\x1b[P\x1b[10;4H\x1b[@\x1b[10;5H\x1b[X";
        s += "\x1b[11;1H\xe6\x97\xa5\xe6\x9c\xac\x1b[11;2Hz\x1b[12;79H\xe6\x97\xa5\xe6\x9c\xac";
        // Protected cells survive a selective erase, not a plain one.
        s += "\x1b[14;1H\x1b[1\"qkeep\x1b[0\"qgone\x1b[14;1H\x1b[?2K\x1b[15;1H\x1b[1\"qsafe\x1b[0\"q\x1b[?2J";
        s += "\x1b[16;1H\x1b[1\"qplain\x1b[0\"q\x1b[16;1H\x1b[2K";
        // Attributes, colours of every kind, erases in colour.
        s += "\x1b[17;1H\x1b[1;3;4;5;7;9mall\x1b[22;23;24;25;27;29m \x1b[38;5;200;48;2;10;20;30mcol\x1b[49m\x1b[K";
        s += "\x1b[44m\x1b[18;10H\x1b[1K\x1b[19;1H\x1b[J\x1b[0m";
        // Alignment pattern, double-width line, tabs, repeat.
        s += "\x1b#8\x1b[3;1H\x1b#6wide\x1b[4;1H\ta\tb\x1b[3gq\x1b[5b\r\n";
        s += "\x1b[2J\x1b[24;1H" + lines(30, 70, true);
        return s;
    }());
    return out;
}

inline QByteArray randomStream(QRandomGenerator& rng, int size)
{
    static const QByteArray pieces[] = {"\r\n", "\n", "\x1bM", "\x1b[L", "\x1b[M", "\x1b[3S", "\x1b[2T", "\x1b[5;10r",
                                        "\x1b[r", "\x1b[?1049h", "\x1b[?1049l", "\x1b[2J", "\x1b[K", "\x1b[41m",
                                        "\x1b[0m", "\x1b[H", "\x1b[20;1H", "\xe6\x97\xa5", "\xcc\x81", "\xff\xfe",
                                        "\xc3", "\x1b[?6h", "\x1b[?6l", "\x1b[2@", "\x1b[3P", "\x1b" "7", "\x1b" "8",
                                        "\x1b[?69h\x1b[4;20s", "\x1b[?69l", "\x1b[1\"q", "\x1b[0\"q", "\x1b[?2J",
                                        "\x1b[?1K", "\x1b[4X", "\x1b[7m", "\x1b[38;2;1;2;3m", "\x1b#8", "\t",
                                        "\x1b[2b", "\xf0\x9f\x98\x80", "\x1b[?7l", "\x1b[?7h", "\x1b[4h",
                                        "\x1b[4l", "e\xcc\x81\xcc\x82", "\x1b[?5h", "\x1b[?5l"};
    QByteArray s;
    while (s.size() < size) {
        if (rng.bounded(3) == 0)
            s += pieces[rng.bounded(int(std::size(pieces)))];
        else
            s += QByteArray(1 + rng.bounded(30), char('a' + rng.bounded(26)));
    }
    return s;
}

} // namespace tarvik::test
