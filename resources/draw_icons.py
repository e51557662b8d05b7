#!/usr/bin/env python3
"""Draws Sarvik's icon set as SVG files under resources/icons/.

One palette and one stroke weight for every icon, so the set stays consistent; run it again after a
change and commit the SVG files (the build compiles the SVG files, not this script).
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))

INK = "#27323f"      # outlines and dark shapes
BLUE = "#2f7fd1"     # actions
BLUE_D = "#1f5c9e"
GREEN = "#2e9e4f"
GREEN_D = "#1e6e36"
RED = "#d83a34"
RED_D = "#9c2520"
YEL = "#f2b705"
YEL_D = "#b58600"
GREY = "#8a96a3"
LIGHT = "#eef2f6"
HOUSING = "#34404d"
SW = 1.6             # stroke width on the 24-unit grid


def svg(size, body, view=24):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" '
            f'viewBox="0 0 {view} {view}">\n{body}\n</svg>\n')


def write(folder, name, text):
    path = os.path.join(HERE, "icons", folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name + ".svg"), "w", encoding="utf-8") as f:
        f.write(text)


def stroke(color=INK, width=SW):
    return f'fill="none" stroke="{color}" stroke-width="{width}" stroke-linecap="round" stroke-linejoin="round"'


# --- 24-unit drawings, used at 16, 24 and 32 pixels -----------------------------------------------

def traffic_light():
    return (f'<rect x="7" y="1.5" width="10" height="21" rx="3" fill="{HOUSING}"/>'
            f'<circle cx="12" cy="6.5" r="2.5" fill="{RED}"/>'
            f'<circle cx="12" cy="12" r="2.5" fill="{YEL}"/>'
            f'<circle cx="12" cy="17.5" r="2.5" fill="{GREEN}"/>')


def plug(apart):
    gap = 3.0 if apart else 0.0
    left = (f'<g transform="translate({-gap},0)">'
            f'<path d="M2 12h4" {stroke()}/>'
            f'<rect x="6" y="7.5" width="5" height="9" rx="1.5" fill="{BLUE}" stroke="{BLUE_D}" stroke-width="1"/>'
            f'<path d="M11 10h2M11 14h2" {stroke(INK, 1.4)}/></g>')
    right = (f'<g transform="translate({gap},0)">'
             f'<rect x="13" y="7.5" width="5" height="9" rx="1.5" fill="{GREY}" stroke="{INK}" stroke-width="1"/>'
             f'<path d="M18 12h4" {stroke()}/></g>')
    extra = ""
    if apart:
        extra = f'<path d="M10.5 4.5l3 15" {stroke(RED, 1.8)}/>'
    return left + right + extra


def exit_door():
    return (f'<path d="M13 3H5v18h8" {stroke()}/>'
            f'<path d="M10 12h11M17 8l4 4-4 4" {stroke(BLUE_D, 2)}/>')


def gear():
    teeth = ""
    for i in range(8):
        teeth += f'<rect x="10.5" y="1.5" width="3" height="5" rx="0.8" fill="{GREY}" transform="rotate({i * 45} 12 12)"/>'
    return (teeth + f'<circle cx="12" cy="12" r="7" fill="{GREY}" stroke="{INK}" stroke-width="1"/>'
            f'<circle cx="12" cy="12" r="2.8" fill="{LIGHT}" stroke="{INK}" stroke-width="1"/>')


def info():
    return (f'<circle cx="12" cy="12" r="10" fill="{BLUE}" stroke="{BLUE_D}" stroke-width="1"/>'
            f'<circle cx="12" cy="7" r="1.6" fill="#ffffff"/>'
            f'<path d="M12 11v7" {stroke("#ffffff", 2.6)}/>')


def clear():
    return (f'<rect x="4" y="3" width="13" height="18" rx="1.5" fill="{LIGHT}" stroke="{INK}" stroke-width="1.2"/>'
            f'<path d="M7 7.5h7M7 11h7M7 14.5h4" {stroke(GREY, 1.4)}/>'
            f'<circle cx="17" cy="17" r="5" fill="{RED}"/>'
            f'<path d="M15 15l4 4M19 15l-4 4" {stroke("#ffffff", 1.6)}/>')


def target():
    return (f'<circle cx="12" cy="12" r="9" {stroke(INK, 1.4)}/>'
            f'<circle cx="12" cy="12" r="5" {stroke(RED, 1.6)}/>'
            f'<circle cx="12" cy="12" r="1.8" fill="{RED}"/>'
            f'<path d="M12 1v5M12 18v5M1 12h5M18 12h5" {stroke(INK, 1.4)}/>')


def fsync():
    return (f'<circle cx="7" cy="12" r="4" fill="{YEL}" stroke="{YEL_D}" stroke-width="1"/>'
            f'<circle cx="17" cy="12" r="4" fill="{YEL}" stroke="{YEL_D}" stroke-width="1"/>'
            f'<path d="M5 5.5a9 7 0 0 1 14 0" {stroke(BLUE_D, 1.6)}/><path d="M19 5.5l0.3-3M19 5.5l-3-0.6" {stroke(BLUE_D, 1.6)}/>'
            f'<path d="M19 18.5a9 7 0 0 1-14 0" {stroke(BLUE_D, 1.6)}/><path d="M5 18.5l-0.3 3M5 18.5l3 0.6" {stroke(BLUE_D, 1.6)}/>')


def osi2addr():
    return (f'<path d="M3 6.5A1.5 1.5 0 0 1 4.5 5H14l7 7-7 7H4.5A1.5 1.5 0 0 1 3 17.5z" fill="{BLUE}" stroke="{BLUE_D}" stroke-width="1"/>'
            f'<text x="9.5" y="16" font-family="DejaVu Sans, sans-serif" font-size="10" font-weight="bold" '
            f'fill="#ffffff" text-anchor="middle">2</text>')


def fwupload():
    pins = ""
    for x in (7, 10.5, 14, 17.5):
        pins += f'<path d="M{x - 0.5} 17v4" {stroke(INK, 1.2)}/>'
    return (pins + f'<rect x="4" y="11" width="16" height="7" rx="1.2" fill="{HOUSING}"/>'
            f'<path d="M12 2v8M8 6l4-4 4 4" {stroke(GREEN_D, 2)}/>')


def behaviour():
    return (f'<path d="M4 6h16M4 12h16M4 18h16" {stroke(GREY, 1.6)}/>'
            f'<circle cx="9" cy="6" r="2.3" fill="{BLUE}" stroke="{BLUE_D}" stroke-width="1"/>'
            f'<circle cx="15" cy="12" r="2.3" fill="{BLUE}" stroke="{BLUE_D}" stroke-width="1"/>'
            f'<circle cx="7" cy="18" r="2.3" fill="{BLUE}" stroke="{BLUE_D}" stroke-width="1"/>')


def interface():
    pins = ""
    for i, x in enumerate((7, 9.5, 12, 14.5, 17)):
        pins += f'<circle cx="{x}" cy="10" r="1" fill="{LIGHT}"/>'
    for x in (8.25, 10.75, 13.25, 15.75):
        pins += f'<circle cx="{x}" cy="14" r="1" fill="{LIGHT}"/>'
    return (f'<path d="M3 7h18l-2.5 10h-13z" fill="{HOUSING}" stroke="{INK}" stroke-width="1" stroke-linejoin="round"/>'
            + pins)


def traceing():
    rows = ""
    for y, c in ((7, GREEN), (11, BLUE), (15, GREEN), (19, BLUE)):
        rows += f'<path d="M5 {y}h2" {stroke(c, 2)}/><path d="M10 {y}h9" {stroke(GREY, 1.4)}/>'
    return f'<rect x="2.5" y="3" width="19" height="19" rx="1.5" fill="{LIGHT}" stroke="{INK}" stroke-width="1.2"/>' + rows


def link_state(up):
    if up:
        return (f'<circle cx="12" cy="12" r="10" fill="{GREEN}" stroke="{GREEN_D}" stroke-width="1"/>'
                f'<path d="M7 12.5l3.5 3.5 7-8" {stroke("#ffffff", 2.6)}/>')
    return (f'<circle cx="12" cy="12" r="10" fill="{GREY}" stroke="{INK}" stroke-width="1"/>'
            f'<path d="M8 8l8 8M16 8l-8 8" {stroke("#ffffff", 2.6)}/>')


def direction(inbound):
    # Receive: an arrow coming in from the right (towards the PC); transmit: going out to the right.
    if inbound:
        return f'<path d="M21 12H5M10 6l-6 6 6 6" {stroke(GREEN_D, 3)}/>'
    return f'<path d="M3 12h16M14 6l6 6-6 6" {stroke(BLUE_D, 3)}/>'


def bulb(on):
    glass = YEL if on else LIGHT
    edge = YEL_D if on else GREY
    rays = ""
    if on:
        rays = f'<path d="M12 0.8v1.6M3.5 4l1.2 1.2M20.5 4l-1.2 1.2M1 11h1.8M21.2 11H23" {stroke(YEL_D, 1.6)}/>'
    return (rays + f'<path d="M12 3.5a6.5 6.5 0 0 0-3.8 11.8V17h7.6v-1.7A6.5 6.5 0 0 0 12 3.5z" '
            f'fill="{glass}" stroke="{edge}" stroke-width="1.3" stroke-linejoin="round"/>'
            f'<rect x="8.8" y="18" width="6.4" height="2" rx="0.6" fill="{GREY}"/>'
            f'<rect x="9.8" y="20.5" width="4.4" height="2" rx="0.8" fill="{INK}"/>')


def warning():
    return (f'<path d="M12 2.5L22.5 21h-21z" fill="{YEL}" stroke="{YEL_D}" stroke-width="1.2" stroke-linejoin="round"/>'
            f'<path d="M12 9v6" {stroke(INK, 2.4)}/><circle cx="12" cy="18" r="1.4" fill="{INK}"/>')


# --- 32-unit lamp drawings for the remote control ---------------------------------------------------

LAMPS = {"red": (RED, "#4a2220"), "yel": (YEL, "#4a3c15"), "grn": (GREEN, "#1d3a26")}


def lamp_disc(cx, cy, r, lit, dark, state):
    if state == "on":
        return (f'<circle cx="{cx}" cy="{cy}" r="{r + 1.6}" fill="{lit}" opacity="0.35"/>'
                f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{lit}"/>'
                f'<circle cx="{cx - r * 0.35}" cy="{cy - r * 0.35}" r="{r * 0.28}" fill="#ffffff" opacity="0.6"/>')
    return f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{dark}" stroke="#10161c" stroke-width="0.8"/>'


def defect_cross():
    return (f'<path d="M8 8l16 16M24 8L8 24" fill="none" stroke="#ffffff" stroke-width="5" stroke-linecap="round"/>'
            f'<path d="M8 8l16 16M24 8L8 24" fill="none" stroke="{RED}" stroke-width="3" stroke-linecap="round"/>')


def lamp(kind, state):
    body = f'<rect x="2" y="2" width="28" height="28" rx="6" fill="{HOUSING}"/>'
    if kind == "yel-red":
        body += lamp_disc(16, 9.5, 5.5, RED, LAMPS["red"][1], state)
        body += lamp_disc(16, 22.5, 5.5, YEL, LAMPS["yel"][1], state)
    else:
        lit, dark = LAMPS[kind]
        body += lamp_disc(16, 16, 10, lit, dark, state)
    if state == "defective":
        body += defect_cross()
    return svg(32, body, 32)


def logo():
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="160" height="48" viewBox="0 0 160 48">\n'
            f'<rect x="6" y="4" width="20" height="40" rx="6" fill="{HOUSING}"/>'
            f'<circle cx="16" cy="13" r="4.5" fill="{RED}"/><circle cx="16" cy="24" r="4.5" fill="{YEL}"/>'
            f'<circle cx="16" cy="35" r="4.5" fill="{GREEN}"/>'
            f'<text x="36" y="32" font-family="DejaVu Sans, sans-serif" font-size="24" font-weight="bold" '
            f'fill="{INK}">Sarvik</text>'
            f'<path d="M37 39h80" {stroke(BLUE, 2.5)}/>\n</svg>\n')


def main():
    drawings24 = {
        "application": traffic_light(), "exit": exit_door(), "settings": gear(), "info": info(),
        "connect": plug(False), "disconnect": plug(True), "clear": clear(), "target": target(),
        "fsync": fsync(), "osi2addr": osi2addr(), "fwupload": fwupload(),
    }
    drawings16 = {
        "connected": link_state(True), "disconnected": link_state(False),
        "receive": direction(True), "transmit": direction(False),
        "behaviour": behaviour(), "interface": interface(), "traceing": traceing(),
        "target": target(), "fwupload": fwupload(), "bulb": bulb(True), "bulb-off": bulb(False),
        "application": traffic_light(),
    }
    drawings32 = {"dlg-warning": warning(), "fsync": fsync(), "application": traffic_light()}
    for name, body in drawings16.items():
        write("16x16", name, svg(16, body))
    for name, body in drawings24.items():
        write("24x24", name, svg(24, body))
    for name, body in drawings32.items():
        write("32x32", name, svg(32, body))
    for kind in ("red", "yel", "grn", "yel-red"):
        for state in ("off", "on", "defective"):
            write("32x32", f"{kind}-{state}", lamp(kind, state))
    with open(os.path.join(HERE, "icons", "logo.svg"), "w", encoding="utf-8") as f:
        f.write(logo())


if __name__ == "__main__":
    main()
