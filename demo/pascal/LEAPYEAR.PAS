{KELP=PASCAL.KLP,KELP DEMO,Leap years and days in a month,DATE,LEAP,YEAR,MONTH}
function IsLeap(Year: Word): Boolean;
begin
  IsLeap := ((Year mod 4 = 0) and (Year mod 100 <> 0)) or (Year mod 400 = 0);
end;

function DaysInMonth(Month, Year: Word): Byte;
begin
  case Month of
    1, 3, 5, 7, 8, 10, 12: DaysInMonth := 31;
    4, 6, 9, 11: DaysInMonth := 30;
    2: if IsLeap(Year) then DaysInMonth := 29 else DaysInMonth := 28;
  else
    DaysInMonth := 0;
  end;
end;
