"""Writes examples/stations.csv: 90 simulated field stations across Scandinavia and Finland, each
with its longitude and latitude in degrees and two variables that share a smooth trend across
the region, plus independent noise. Run from the project folder."""

import math
import random

random.seed(1926)
rows = []
for i in range(90):
    lon = round(random.uniform(5.0, 30.0), 4)
    lat = round(random.uniform(56.0, 70.0), 4)
    # Colder to the north and inland, milder along the western coast.
    trend = -0.45 * (lat - 63.0) - 0.12 * (lon - 17.0) + 1.5 * math.sin(lon / 4.0)
    temperature = 13.0 + trend + random.gauss(0, 0.6)
    growth = 1.0 + 0.08 * trend + 0.05 * math.cos(lat / 2.0) + random.gauss(0, 0.06)
    rows.append(f"S{i + 1:02d},{lon:.4f},{lat:.4f},{temperature:.2f},{growth:.3f}")
with open("examples/stations.csv", "w") as f:
    f.write("station,lon,lat,july_temperature,ring_growth\n" + "\n".join(rows) + "\n")
