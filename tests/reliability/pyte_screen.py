#!/usr/bin/env python3
"""Replays a captured terminal byte stream into pyte, an independent terminal model, and prints
the screen at chosen points of the stream.

    pyte_screen.py CAPTURE ROWS COLS OFFSET...

For each OFFSET (in increasing order) the stream up to that byte is fed, then the screen is
printed: ROWS lines of exactly COLS characters, then a line "cursor X Y" (0-based), then "--".

pyte lacks three xterm controls that curses uses for xterm-256color; they are added here with
xterm's meaning: REP (CSI n b, repeat the last graphic character n times), SU (CSI n S, scroll
the scrolling region up n lines, cursor kept) and SD (CSI n T, down).
"""
import sys

import pyte


class Screen(pyte.Screen):
    def __init__(self, cols, rows):
        super().__init__(cols, rows)
        self.last_char = None

    def draw(self, data):
        if data:
            self.last_char = data[-1]
        super().draw(data)

    def repeat_last(self, count=1, *rest, **kwargs):
        if self.last_char is not None:
            super().draw(self.last_char * max(count, 1))

    def _scroll(self, count, up):
        x, y = self.cursor.x, self.cursor.y
        top, bottom = self.margins or pyte.screens.Margins(0, self.lines - 1)
        for _ in range(max(count, 1)):
            if up:
                self.cursor.y = bottom
                self.index()
            else:
                self.cursor.y = top
                self.reverse_index()
        self.cursor.x, self.cursor.y = x, y

    def scroll_up_lines(self, count=1, *rest, **kwargs):
        self._scroll(count, True)

    def scroll_down_lines(self, count=1, *rest, **kwargs):
        self._scroll(count, False)


class Stream(pyte.ByteStream):
    csi = dict(pyte.ByteStream.csi, b="repeat_last", S="scroll_up_lines", T="scroll_down_lines")


def main():
    path, rows, cols = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    offsets = [int(a) for a in sys.argv[4:]]
    with open(path, "rb") as f:
        data = f.read()
    screen = Screen(cols, rows)
    stream = Stream(screen)
    fed = 0
    out = sys.stdout
    for offset in offsets:
        stream.feed(data[fed:offset])
        fed = offset
        for y in range(rows):
            line = screen.buffer[y]
            out.write("".join(line[x].data for x in range(cols)) + "\n")
        out.write("cursor %d %d\n--\n" % (screen.cursor.x, screen.cursor.y))
    out.flush()


if __name__ == "__main__":
    main()
