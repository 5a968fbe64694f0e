# example control file with symbols
$set $base = /data/run/
$set $grids = $base//grids/
$set $dem = $grids//dem.asc
$set $time = 60
$set $empty =
$set $a = 5
$set $a = 7
$set $x = forest
$set $y = forest
$set $e1 = 1e3
$set $e2 = 1e3
  $set $indented = x   # indented definitions are copied
[output_interval]   # general settings
24    output interval
$time    time step in minutes

[standard_grids]
zonegrid = $grids//zones.asc ;
elevation = $dem;
value $a $late
path=/abs//joined/path
1;$a
$a;
$set $late = later
empty:[$empty//] no line end