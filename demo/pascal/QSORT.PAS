{KELP=PASCAL.KLP,KELP DEMO,Quick sort of an integer array,SORT,QUICKSORT,ARRAY}
program QSortDemo;

const
  Count = 10;

type
  IntArray = array[1..Count] of Integer;

procedure QuickSort(var A: IntArray; Lo, Hi: Integer);
var
  I, J, Pivot, T: Integer;
begin
  I := Lo;
  J := Hi;
  Pivot := A[(Lo + Hi) div 2];
  repeat
    while A[I] < Pivot do Inc(I);
    while A[J] > Pivot do Dec(J);
    if I <= J then
    begin
      T := A[I]; A[I] := A[J]; A[J] := T;
      Inc(I);
      Dec(J);
    end;
  until I > J;
  if Lo < J then QuickSort(A, Lo, J);
  if I < Hi then QuickSort(A, I, Hi);
end;

var
  Data: IntArray;
  K: Integer;
begin
  Randomize;
  for K := 1 to Count do Data[K] := Random(1000);
  QuickSort(Data, 1, Count);
  for K := 1 to Count do Write(Data[K], ' ');
  WriteLn;
end.
