{KELP=TEXTFILE.KLP,KELP DEMO,Shows the last lines of a text file,TEXT,TAIL,LINES}
program Tail;

const
  Keep = 10;

var
  F: Text;
  Ring: array[0..Keep - 1] of string;
  Count, I: LongInt;
begin
  Assign(F, ParamStr(1));
  Reset(F);
  Count := 0;
  while not Eof(F) do
  begin
    ReadLn(F, Ring[Count mod Keep]);
    Inc(Count);
  end;
  Close(F);
  if Count > Keep then I := Count - Keep else I := 0;
  while I < Count do
  begin
    WriteLn(Ring[I mod Keep]);
    Inc(I);
  end;
end.
