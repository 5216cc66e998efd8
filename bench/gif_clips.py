#!/usr/bin/python3
"""Makes the GIF benchmark's clips that lavfi cannot: raw top-down RGBA frames.

  gif_clips.py KIND WIDTH HEIGHT FRAMES OUT.rgba

KIND:
  typing     a document page rendered by headless Chromium, one line being
             typed into it character by character with a blinking cursor
  scrolling  the same page, taller, scrolled through at a steady speed
  game       a small game scene drawn with pygame (headless): a scrolling
             tiled level, sprites, particles and a score line
  natural    a photograph panned and zoomed slowly, with a little sensor
             noise (the camera's, changing every frame)

The pages are laid out at 640 CSS pixels wide; larger clips render them at a
higher device scale, as a high-density screen shows the same page. Needs
/usr/bin/chromium, ffmpeg and Debian's python3-pygame.
"""
import os
import subprocess
import sys
import tempfile

PAGE = """<!doctype html><html><head><meta charset="utf-8"><style>
body { margin: 0; background: #fff; color: #202124; font: 15px/1.5 "DejaVu Sans", sans-serif; }
header { background: #1a73e8; color: #fff; padding: 10px 24px; font-size: 17px; }
main { padding: 8px 24px; }
h1 { font-size: 22px; margin: 10px 0 6px; }
h2 { font-size: 17px; margin: 14px 0 4px; color: #174ea6; }
p { margin: 6px 0; }
pre { background: #f1f3f4; border: 1px solid #dadce0; padding: 6px 10px; font: 13px/1.4 "DejaVu Sans Mono", monospace; }
.note { border-left: 4px solid #fbbc04; background: #fef7e0; padding: 4px 10px; }
#typed { color: TYPED; }
table { border-collapse: collapse; } td, th { border: 1px solid #dadce0; padding: 2px 8px; font-size: 13px; }
</style></head><body>
<header>Project notes &mdash; Recording guide</header><main>
<h1>Recording a session</h1>
<p>Open the recorder, pick the window to capture and press <b>Start</b>. Frames are
taken at the rate you chose; the file is finished when you press <b>Stop</b>.</p>
<p id="typed">The quick brown fox jumps over the lazy dog, twice, then rests.</p>
<h2>Formats</h2>
<table><tr><th>format</th><th>use</th><th>size</th></tr>
<tr><td>MP4</td><td>long recordings with sound</td><td>small</td></tr>
<tr><td>GIF</td><td>short loops for chat and docs</td><td>larger</td></tr></table>
<p class="note">A GIF has at most 256 colours a frame: screens usually fit.</p>
<pre>recorder = create(width, height, fps)
for frame in frames:
    commit(recorder, frame)
finish(recorder)</pre>
REST
</main></body></html>"""

MORE = """<h2>Section %d</h2><p>Paragraph %d explains a detail of the recorder in plain words:
how frames arrive, how they are timed, and what happens when the disk fills up or
the host stops early. Links like <a href="#">this one</a> are blue.</p>
<pre>step %d: value = %d * scale + offset</pre>"""


def chromium_png(html, css_width, css_height, scale, out_png):
    with tempfile.TemporaryDirectory() as tmp:
        page = os.path.join(tmp, "page.html")
        with open(page, "w") as f:
            f.write(html)
        subprocess.run(["/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu",
                        "--hide-scrollbars", "--force-device-scale-factor=%g" % scale,
                        "--window-size=%d,%d" % (css_width, css_height), "--screenshot=" + out_png,
                        "file://" + page], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       cwd=tmp)


def load_rgba(png):
    import pygame
    surface = pygame.image.load(png)
    return surface.get_width(), surface.get_height(), bytearray(pygame.image.tostring(surface, "RGBA"))


def page_html(typed_colour, sections):
    rest = "".join(MORE % (i, i, i, i * 7) for i in range(1, sections + 1))
    return PAGE.replace("TYPED", typed_colour).replace("REST", rest)


def typing(width, height, frames, out):
    scale = width / 640.0
    css_height = int(round(height / scale))
    with tempfile.TemporaryDirectory() as tmp:
        full_png, base_png = os.path.join(tmp, "full.png"), os.path.join(tmp, "base.png")
        chromium_png(page_html("#202124", 1), 640, css_height, scale, full_png)
        chromium_png(page_html("transparent", 1), 640, css_height, scale, base_png)
        w, h, full = load_rgba(full_png)
        _, _, base = load_rgba(base_png)
    assert (w, h) == (width, height), (w, h)
    # The typed line is where the two renderings differ.
    xs, ys = [], []
    for y in range(h):
        row = y * w * 4
        if full[row:row + w * 4] != base[row:row + w * 4]:
            ys.append(y)
            for x in range(w):
                if full[row + 4 * x:row + 4 * x + 3] != base[row + 4 * x:row + 4 * x + 3]:
                    xs.append(x)
    x0, x1, y0, y1 = min(xs), max(xs) + 1, min(ys), max(ys) + 1
    cursor = max(1, int(round(scale)))
    typing_frames = frames * 4 // 5  # then the cursor blinks at the end of the line
    with open(out, "wb") as f:
        for i in range(frames):
            shown = x0 + (x1 - x0) * min(i, typing_frames) // typing_frames
            frame = bytearray(base)
            for y in range(y0, y1):
                row = y * w * 4
                frame[row + 4 * x0:row + 4 * shown] = full[row + 4 * x0:row + 4 * shown]
            # The cursor blinks twice a second at 25 frames a second, and stays on while typing.
            if i < typing_frames or (i // 12) % 2 == 0:
                for y in range(y0 - 1, y1 + 1):
                    row = y * w * 4
                    frame[row + 4 * shown:row + 4 * (shown + cursor)] = b"\x20\x21\x24\xff" * cursor
            f.write(frame)


def scrolling(width, height, frames, out):
    scale = width / 640.0
    css_height = int(round(height / scale))
    with tempfile.TemporaryDirectory() as tmp:
        png = os.path.join(tmp, "tall.png")
        chromium_png(page_html("#202124", 12), 640, css_height * 4, scale, png)
        w, h, tall = load_rgba(png)
    step = max(1, (h - height) // frames)
    with open(out, "wb") as f:
        for i in range(frames):
            top = min(i * step, h - height)
            f.write(tall[top * w * 4:(top + height) * w * 4])


def game(width, height, frames, out):
    os.environ["SDL_VIDEODRIVER"] = "dummy"
    os.environ["SDL_AUDIODRIVER"] = "dummy"
    import math
    import random
    import pygame
    pygame.display.init()
    pygame.font.init()
    s = width / 640.0
    screen = pygame.Surface((width, height))
    font = pygame.font.Font(None, int(28 * s))
    rnd = random.Random(7)
    tile = int(32 * s)
    level = [[rnd.random() < 0.18 for _ in range(64)] for _ in range(4)]
    stars = [(rnd.randrange(width), rnd.randrange(height // 2), rnd.choice([1, 2])) for _ in range(60)]
    enemies = [[rnd.randrange(width), rnd.randrange(int(60 * s), int(200 * s)), rnd.choice([-2, 2])] for _ in range(6)]
    particles = []
    with open(out, "wb") as f:
        for i in range(frames):
            scroll = i * 3 * s
            # Sky gradient in bands, as a game's palette would draw it.
            for band in range(12):
                c = (20 + band * 6, 24 + band * 8, 60 + band * 10)
                pygame.draw.rect(screen, c, (0, band * height // 24, width, height // 24 + 1))
            pygame.draw.rect(screen, (96, 150, 220), (0, height // 2, width, height // 2))
            for x, y, speed in stars:
                px = int(x - scroll * speed / 4) % width
                pygame.draw.rect(screen, (250, 250, 220), (px, y, speed * s, speed * s))
            # Hills in the back, scrolling slower.
            for k in range(8):
                cx = int((k * 180 * s - scroll / 2) % (width + 200 * s)) - int(100 * s)
                pygame.draw.circle(screen, (40, 120, 60), (cx, int(height * 0.75)), int(110 * s))
            # The ground: tiles with an outline and a highlight.
            ground = height - 2 * tile
            first = int(scroll // tile)
            for col in range(width // tile + 2):
                x = int(col * tile - scroll % tile)
                for row in range(2):
                    y = ground + row * tile
                    pygame.draw.rect(screen, (140, 90, 40), (x, y, tile, tile))
                    pygame.draw.rect(screen, (90, 56, 24), (x, y, tile, tile), max(1, int(2 * s)))
                    pygame.draw.line(screen, (190, 140, 80), (x + 2, y + 2), (x + tile - 3, y + 2))
                if level[0][(first + col) % 64]:
                    pygame.draw.rect(screen, (230, 200, 60), (x + tile // 4, ground - tile, tile // 2, tile // 2))
            # The player bobs, the enemies fly.
            py = ground - int(40 * s) - int(abs(math.sin(i / 6.0)) * 50 * s)
            pygame.draw.rect(screen, (220, 40, 40), (int(120 * s), py, int(26 * s), int(40 * s)))
            pygame.draw.circle(screen, (255, 220, 180), (int(133 * s), py - int(8 * s)), int(10 * s))
            for e in enemies:
                e[0] = (e[0] + e[2] * s) % width
                pygame.draw.ellipse(screen, (160, 60, 200), (int(e[0]), e[1], int(30 * s), int(18 * s)))
                pygame.draw.circle(screen, (255, 255, 255), (int(e[0] + 10 * s), e[1] + int(6 * s)), int(4 * s))
            if i % 3 == 0:
                particles.append([120 * s, py + 40 * s, rnd.uniform(-2, -0.5) * s, rnd.uniform(-1, 1) * s, 20])
            for p in particles:
                p[0] += p[2]
                p[1] += p[3]
                p[4] -= 1
                pygame.draw.circle(screen, (255, 160 + p[4] * 4, 40), (int(p[0]), int(p[1])), max(1, int(p[4] * s / 5)))
            particles[:] = [p for p in particles if p[4] > 0]
            label = font.render("SCORE %06d   LIVES 3" % (i * 10), True, (255, 255, 255))
            screen.blit(label, (int(10 * s), int(8 * s)))
            f.write(pygame.image.tostring(screen, "RGBA"))


def natural(width, height, frames, out):
    photo = None
    for root in ("/root/.rustup", "/usr/share"):
        for dirpath, _, files in os.walk(root):
            for name in files:
                if name == "f3.jpg":
                    photo = os.path.join(dirpath, name)
                    break
            if photo:
                break
        if photo:
            break
    if not photo:
        sys.exit("gif_clips.py: no photograph found for the natural clip")
    graph = ("scale=%d:%d:force_original_aspect_ratio=increase,crop=%d:%d,"
             "zoompan=z='1.15+0.15*sin(on/40)':x='iw/2-(iw/zoom/2)+on*1.5':y='ih/2-(ih/zoom/2)+20*sin(on/25)'"
             ":d=%d:s=%dx%d:fps=25,noise=alls=6:allf=t,format=rgba"
             % (width * 2, height * 2, width * 2, height * 2, frames, width, height))
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", photo, "-vf", graph,
                    "-frames:v", str(frames), "-f", "rawvideo", out], check=True)


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    kind, width, height, frames, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    {"typing": typing, "scrolling": scrolling, "game": game, "natural": natural}[kind](width, height, frames, out)


if __name__ == "__main__":
    main()
