"""Chart export against one plain export at the final density, measured in the same run.

Run: PYTHONPATH=src python bench/bench_charts.py

For each chart: the time of vega_to_template_var (Word report, placed 180 mm wide) against one
vegalite_to_png call at the final density (300 pixels per inch of the placed size), the ratio
of the two, the image's pixels, and whether the two images are the same bytes.
"""

import json
import os
import re
import sys
import tempfile

import vl_convert
from PIL import Image

from velmo_brevant.base.enums import OutputType
from velmo_brevant.config.config import Config
from velmo_brevant.utils import utils

from timing import best_of


def bar_chart(bars, height=None):
    spec = {
        "$schema": "https://vega.github.io/schema/vega-lite/v5.json",
        "data": {"values": [{"a": "b%d" % i, "b": (i * 37) % 101} for i in range(bars)]},
        "mark": "bar",
        "encoding": {"y": {"field": "a", "type": "nominal"}, "x": {"field": "b", "type": "quantitative"}},
    }
    if height:
        spec["height"] = height
    return spec


CHARTS = [
    ("10 bars", bar_chart(10)),
    ("tall: 400 bars", bar_chart(400)),
    ("line, 2,000 points", {
        "$schema": "https://vega.github.io/schema/vega-lite/v5.json",
        "data": {"values": [{"x": i, "y": (i * i) % 997} for i in range(2000)]},
        "mark": "line",
        "encoding": {"x": {"field": "x", "type": "quantitative"}, "y": {"field": "y", "type": "quantitative"}},
    }),
]


def placed_ppi(spec, width_mm=180):
    """The density a Word report needs for the chart placed width_mm wide: 300 pixels per inch of
    its placed size, fitted to 180 x 240 mm, from its size at 72 pixels per inch."""
    svg = vl_convert.vegalite_to_svg(spec)
    width, height = (float(re.search(r'<svg[^>]* %s="([\d.]+)"' % name, svg).group(1))
                     for name in ("width", "height"))
    scale = min(1, 180 / width_mm, 240 / (width_mm * height / width))
    return 72 * (width_mm * scale / 25.4 * 300) / width


def main(runs=5):
    work = tempfile.mkdtemp()
    os.chdir(work)
    config = Config(os.path.join(work, "r.docx"), main_template_type=OutputType.DOC)
    os.makedirs(config.images_dir)
    config.load_template()
    print("%-20s %12s %14s %7s %10s %6s" % ("chart", "package (s)", "one export (s)", "ratio", "pixels", "same"))
    for name, spec in CHARTS:
        text = json.dumps(spec)
        package = best_of(runs, lambda: utils.vega_to_template_var(config, text))
        newest = max((os.path.join(config.images_dir, f) for f in os.listdir(config.images_dir)),
                     key=os.path.getmtime)
        image = Image.open(newest)
        ppi = placed_ppi(spec)
        single = best_of(runs, lambda: vl_convert.vegalite_to_png(spec, ppi=ppi))
        same = open(newest, "rb").read() == vl_convert.vegalite_to_png(spec, ppi=ppi)
        print("%-20s %12.3f %14.3f %7.2f %10s %6s" % (
            name, package, single, package / single, "%dx%d" % image.size, same))


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 5)
