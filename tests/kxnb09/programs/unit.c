/* One compile unit of kxnb09's unit-name test: compiled under source names
   of many lengths, each time with a function of its own (UNIT_FUNCTION). */
int UNIT_FUNCTION(int x) { return x + 1; }
