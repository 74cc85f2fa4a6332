{KELP=PASCAL.KLP,KELP DEMO,String helpers unit,STRINGS,TRIM,PAD,UPPER}
unit StrUtil;

{ Small helpers for short strings (a length byte and up to 255 characters). }

interface

function TrimBlanks(const S: string): string;
function PadRight(const S: string; Width: Byte): string;
function UpperStr(const S: string): string;

implementation

function TrimBlanks(const S: string): string;
var
  First, Last: Integer;
begin
  First := 1;
  Last := Length(S);
  while (First <= Last) and (S[First] = ' ') do Inc(First);
  while (Last >= First) and (S[Last] = ' ') do Dec(Last);
  TrimBlanks := Copy(S, First, Last - First + 1);
end;

function PadRight(const S: string; Width: Byte): string;
var
  R: string;
begin
  R := S;
  while Length(R) < Width do R := R + ' ';
  PadRight := R;
end;

function UpperStr(const S: string): string;
var
  I: Integer;
  R: string;
begin
  R := S;
  for I := 1 to Length(R) do R[I] := UpCase(R[I]);
  UpperStr := R;
end;

end.
