"""Writes colorado_tmax.txt: a station data file of 12 Colorado stations
(monthly mean daily maximum temperature, degC, of July and January 1990 as two
hourly records of 1 January 2001), projected equirectangularly about
105 W, 39 N to metres. Source folder given as argument (the shared data
folder 'colorado'). Run once; the output is kept in the repository."""
import csv, math, sys

src = sys.argv[1]
stations = {r['id']: r for r in csv.DictReader(open(src + '/stations.tsv'), delimiter='\t')}
rows = list(csv.DictReader(open(src + '/tmax_1990_1997.tsv'), delimiter='\t'))
july = next(r for r in rows if r['year'] == '1990' and r['month'] == '7')
jan = next(r for r in rows if r['year'] == '1990' and r['month'] == '1')
ids = [i for i in july if i not in ('year', 'month') and july[i] != 'NA' and jan[i] != 'NA']
ids.sort(key=lambda i: float(stations[i]['elev_m']))
# Twelve stations spread over the elevation range.
step = (len(ids) - 1) / 11
chosen = [ids[round(k * step)] for k in range(12)]
kx = 111320 * math.cos(math.radians(39))
ky = 110574
def xy(i):
    s = stations[i]
    return (round((float(s['lon']) + 105) * kx, 1), round((float(s['lat']) - 39) * ky, 1))
with open('colorado_tmax.txt', 'w') as out:
    out.write('Colorado tmax 1990 (July, January), fields::COmonthlyMet\n')
    out.write('YYYY MM DD HH ' + ' '.join(stations[i]['elev_m'] for i in chosen) + '\n')
    out.write('YYYY MM DD HH ' + ' '.join(str(xy(i)[0]) for i in chosen) + '\n')
    out.write('YYYY MM DD HH ' + ' '.join(str(xy(i)[1]) for i in chosen) + '\n')
    out.write('YYYY MM DD HH ' + ' '.join(chosen) + '\n')
    out.write('2001 1 1 1 ' + ' '.join(july[i] for i in chosen) + '\n')
    out.write('2001 1 1 2 ' + ' '.join(jan[i] for i in chosen) + '\n')
