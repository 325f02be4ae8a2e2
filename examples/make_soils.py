"""Writes examples/soils.csv: 150 sampling units in a 100 x 100 square with six variables under a
header line, for runs from options that test every pair of variables at once. Run from the
project folder."""

import math, random
random.seed(2024)
names = ["elevation", "moisture", "ph", "sand", "nitrogen", "cover"]
rows = []
for i in range(150):
    x = round(random.uniform(0, 100), 2); y = round(random.uniform(0, 100), 2)
    elevation = 100 + 20 * (math.sin(x / 40.0) + math.cos(y / 35.0)) + random.gauss(0, 2)
    moisture = 30 - 0.15 * elevation + random.gauss(0, 1)
    ph = 6.5 + 0.5 * math.sin(x / 20.0) + random.gauss(0, 0.2)
    sand = 40 + 10 * math.cos(y / 25.0) + random.gauss(0, 3)
    nitrogen = 2 + random.gauss(0, 0.3)
    cover = 30 + 1.5 * moisture + 12 * (nitrogen - 2) + random.gauss(0, 2)
    values = [elevation, moisture, ph, sand, nitrogen, cover]
    rows.append([f"{x:.2f}", f"{y:.2f}"] + [f"{v:.3f}" for v in values])
open("examples/soils.csv", "w").write(
    ",".join(["x", "y"] + names) + "\n" + "".join(",".join(r) + "\n" for r in rows))
