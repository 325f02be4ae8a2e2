"""Writes examples/sites.txt: 60 sampling units in a 100 x 100 square with two variables that
share a smooth spatial trend, plus independent noise; and examples/sites.csv, the same values
comma-separated under a header line. Run from the project folder."""

import random, math
random.seed(1993)
rows=[]
for i in range(60):
    x=round(random.uniform(0,100),2); y=round(random.uniform(0,100),2)
    trend=math.sin(x/25.0)+math.cos(y/30.0)
    v1=10+3*trend+random.gauss(0,0.8)
    v2=5+2*trend+0.5*math.sin(y/15.0)+random.gauss(0,0.8)
    rows.append(f"{x:7.2f} {y:7.2f} {v1:8.3f} {v2:8.3f}")
open('examples/sites.txt','w').write("\n".join(rows)+"\n")
open('examples/sites.csv','w').write("x,y,moisture,cover\n"+"".join(",".join(r.split())+"\n" for r in rows))
