-- The workload of bench/real_program.sh: integer work only (floating point
-- is slow under the emulator), some million calls of SQLite.
CREATE TABLE t(a INTEGER PRIMARY KEY, b INTEGER, c TEXT);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
  INSERT INTO t SELECT i, (i * 7919) % 1000, 'row' || i FROM n;
CREATE INDEX tb ON t(b);
SELECT b, count(*), sum(a) FROM t GROUP BY b ORDER BY 2 DESC, 1 LIMIT 3;
SELECT count(*) FROM t AS x JOIN t AS y ON x.b = y.b WHERE x.a < 300;
UPDATE t SET c = upper(c) WHERE a % 3 = 0;
DELETE FROM t WHERE a % 5 = 0;
SELECT count(*), max(length(c)), sum(b) FROM t;
